#pragma once
// The language value lives with the transcription records; sessions and history include it from here.
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"
