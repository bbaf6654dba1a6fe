#include <gtest/gtest.h>
#include "core/error.h"
