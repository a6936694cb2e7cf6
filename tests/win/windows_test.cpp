// What only a real Windows shows, checked there and skipped under Wine,
// each with its reason.
#include <gtest/gtest.h>

#include "wintest.h"
