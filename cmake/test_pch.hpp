// Precompiled once (corvala_test_support) and reused by every test and
// benchmark: the product's precompiled headers plus what most tests include.
#pragma once
#include "../src/runtime/pch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
