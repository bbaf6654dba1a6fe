#include "core/error.h"
#include <gtest/gtest.h>
