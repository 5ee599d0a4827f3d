#pragma once
#include <filesystem>

// Every Kokoro test program runs with HOME in a private temporary folder whose synthesis cache holds the tiny
// English G2P pair (the shared G2P model loads once per process).
namespace kokorotest {

const std::filesystem::path& testHome();
// <home>/.cache/brooksound/Models
std::filesystem::path modelsRoot();

} // namespace kokorotest
