#pragma once
// Heavy headers compiled once for every test program.
#include "core/pch.h"

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
