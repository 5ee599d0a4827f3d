#pragma once
#include "quill_pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
