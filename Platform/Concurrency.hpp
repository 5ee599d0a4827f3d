#pragma once
// The concurrency kit in one include.
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Channel.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/Handoff.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
