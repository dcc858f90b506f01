#include <gtest/gtest.h>
#include "yamlutil/yaml.hpp"
