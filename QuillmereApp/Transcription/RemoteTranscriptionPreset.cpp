#include "QuillmereApp/Transcription/RemoteTranscriptionPreset.hpp"

#include <algorithm>

namespace quillmere {

const std::vector<RemoteTranscriptionPreset>& presets(RemoteTranscriptionProvider provider) {
    static const std::vector<RemoteTranscriptionPreset> openAI{
        {"GPT Transcribe", "gpt-transcribe", true},
        {"GPT-4o Transcribe", "gpt-4o-transcribe", false},
        {"GPT-4o Mini Transcribe", "gpt-4o-mini-transcribe", false},
        {"Whisper", "whisper-1", false},
    };
    static const std::vector<RemoteTranscriptionPreset> openRouter{
        {"GPT Transcribe", "openai/gpt-transcribe", true},
        {"GPT-4o Transcribe", "openai/gpt-4o-transcribe", false},
        {"GPT-4o Mini Transcribe", "openai/gpt-4o-mini-transcribe", false},
        {"Whisper 1", "openai/whisper-1", false},
        {"Whisper Large V3", "openai/whisper-large-v3", false},
        {"Whisper Large V3 Turbo", "openai/whisper-large-v3-turbo", false},
        {"Fish Audio Transcribe 1", "fish-audio/transcribe-1", false},
        {"Grok STT 1.0", "x-ai/grok-stt-1.0", false},
        {"Deepgram Nova 3", "deepgram/nova-3", false},
        {"Microsoft MAI Transcribe 1.5", "microsoft/mai-transcribe-1.5", false},
        {"VADIVU Parakeet TDT 0.6B V3", "vadivu/parakeet-tdt-0.6b-v3", false},
        {"Mistral Voxtral Mini Transcribe", "mistralai/voxtral-mini-transcribe", false},
        {"Qwen3 ASR Flash", "qwen/qwen3-asr-flash-2026-02-10", false},
        {"Google Chirp 3", "google/chirp-3", false},
    };
    static const std::vector<RemoteTranscriptionPreset> gemini{
        {"Gemini 3.5 Transcribe", "gemini-3.5-transcribe", true},
    };
    switch (provider) {
    case RemoteTranscriptionProvider::openAI: return openAI;
    case RemoteTranscriptionProvider::openRouter: return openRouter;
    case RemoteTranscriptionProvider::gemini: return gemini;
    }
    return openAI;
}

const RemoteTranscriptionPreset& defaultPreset(RemoteTranscriptionProvider provider) {
    const auto& list = presets(provider);
    auto it = std::find_if(list.begin(), list.end(), [](const auto& preset) { return preset.isDefault; });
    return it != list.end() ? *it : list.front();
}

} // namespace quillmere
