#include "files/durable_files.h"
