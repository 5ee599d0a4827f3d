#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/GeminiTranscriptionClient.hpp"
#include "QuillmereApp/Transcription/MultipartFormData.hpp"
#include "QuillmereApp/Transcription/OpenAITranscriptionClient.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionPreset.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<RemoteTranscriptionError::Kind> endpointError(std::string (*make)(std::string_view), std::string_view url) {
    try {
        make(url);
        return std::nullopt;
    } catch (const RemoteTranscriptionError& error) {
        return error.kind();
    }
}

TEST(RemoteEndpointTest, TranscriptionsURL) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  https://api.example.com  ", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/v1///", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/api", "https://api.example.com/api/v1/audio/transcriptions"},
        {"https://api.example.com/v1/audio/transcriptions?x=1#frag", "https://api.example.com/v1/audio/transcriptions"},
        {"https://api.example.com/V1", "https://api.example.com/V1/v1/audio/transcriptions"},
        {"HTTPS://api.example.com", "https://api.example.com/v1/audio/transcriptions"},
        {"https://user:pw@api.example.com:8443/v1", "https://user:pw@api.example.com:8443/v1/audio/transcriptions"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/audio/transcriptions"},
        {"http://localhost/v1/", "http://localhost/v1/audio/transcriptions"},
        {"http://[::1]:9000", "http://[::1]:9000/v1/audio/transcriptions"},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(makeTranscriptionsURL(base), expected) << base;
}

TEST(RemoteEndpointTest, InteractionsURL) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://g.example.com", "https://g.example.com/v1beta/interactions"},
        {"https://g.example.com/v1beta", "https://g.example.com/v1beta/interactions"},
        {"https://g.example.com/v1beta/", "https://g.example.com/v1beta/interactions"},
        {"https://g.example.com/v1beta/interactions/", "https://g.example.com/v1beta/interactions"},
        {"https://g.example.com/proxy", "https://g.example.com/proxy/v1beta/interactions"},
        {"https://g.example.com/v1beta?key=1#x", "https://g.example.com/v1beta/interactions"},
        {"HTTPS://g.example.com", "https://g.example.com/v1beta/interactions"},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(makeInteractionsURL(base), expected) << base;
}

TEST(RemoteEndpointTest, RejectedAddresses) {
    using K = RemoteTranscriptionError::Kind;
    const std::vector<std::pair<std::string, K>> cases{
        {"ftp://api.example.com", K::invalidEndpoint},
        {"api.example.com/v1", K::invalidEndpoint},
        {"localhost:8080", K::invalidEndpoint},
        {"https://", K::invalidEndpoint},
        {"https:///v1", K::invalidEndpoint},
        {"https://api example.com", K::invalidEndpoint},
        {"", K::invalidEndpoint},
        {"https://[::1", K::invalidEndpoint},
        {"https://host:port", K::invalidEndpoint},
        // The key would travel in clear text to another machine.
        {"http://api.example.com", K::insecureEndpoint},
        {"http://10.0.0.5:8080/v1", K::insecureEndpoint},
        {"http://127.example.com", K::insecureEndpoint},
    };
    for (const auto& [base, kind] : cases) {
        EXPECT_EQ(endpointError(makeTranscriptionsURL, base), kind) << base;
        EXPECT_EQ(endpointError(makeInteractionsURL, base), kind) << base;
    }
}

TEST(RemoteRequestTest, LanguageField) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {std::nullopt, std::nullopt}, {"", std::nullopt},         {"auto", std::nullopt}, {"yue", std::nullopt},
        {"zh_Hans", std::nullopt},    {"en-US", "en"},            {"  DE \n", "de"},      {"pt-BR", "pt"},
        {"--fr--CA", "fr"},           {"-", std::nullopt},        {"e", std::nullopt},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(normalizeRemoteLanguageCode(code), expected) << code.value_or("<none>");
    }
}

TEST(RemoteRequestTest, VocabularyPrompt) {
    EXPECT_EQ(makeVocabularyPrompt({}, "gpt-transcribe"), std::nullopt);
    EXPECT_EQ(makeVocabularyPrompt({{"  ", {"\n", ""}}}, "whisper-1"), std::nullopt);
    EXPECT_EQ(makeVocabularyPrompt({{" Quillmere ", {"Quill mere", " "}}, {"Larkwell", {}}}, "gpt-transcribe"),
              "Important words and context: Quillmere, Quill mere, Larkwell");
    EXPECT_EQ(makeVocabularyPrompt({{"Kubernetes", {}}}, "whisper-1"), "Vocabulary: Kubernetes");
    // Runs of white space inside a term collapse to one space.
    EXPECT_EQ(makeVocabularyPrompt({{"New \t  York", {}}}, "gpt-transcribe"),
              "Important words and context: New York");
    // The model name is compared exactly.
    EXPECT_EQ(makeVocabularyPrompt({{"a", {}}}, "Whisper-1"), "Important words and context: a");
}

TEST(RemoteRequestTest, WhisperPromptIsCutAt224Words) {
    std::vector<CustomVocabularyEntry> entries;
    for (int i = 0; i < 300; ++i) entries.push_back({"term" + std::to_string(i), {}});
    auto whisper = makeVocabularyPrompt(entries, "whisper-1");
    ASSERT_TRUE(whisper);
    std::vector<std::string> words;
    for (size_t start = 0; start <= whisper->size();) {
        size_t end = whisper->find(' ', start);
        if (end == std::string::npos) end = whisper->size();
        words.push_back(whisper->substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(words.size(), 224u);
    EXPECT_EQ(words.front(), "Vocabulary:");
    EXPECT_EQ(words.back(), "term222,");
    // 224 words exactly stay whole.
    std::vector<CustomVocabularyEntry> exact(entries.begin(), entries.begin() + 223);
    EXPECT_TRUE(makeVocabularyPrompt(exact, "whisper-1")->ends_with("term222"));
    // Other models are never cut.
    auto other = makeVocabularyPrompt(entries, "gpt-4o-transcribe");
    EXPECT_TRUE(other->ends_with("term298, term299"));
}

TEST(RemoteRequestTest, FormFieldsInOrder) {
    using F = FormFields;
    EXPECT_EQ(OpenAITranscriptionClient::formFields("whisper-1", "en-US", {{"Quillmere", {}}}),
              (F{{"model", "whisper-1"}, {"response_format", "json"}, {"language", "en"},
                 {"prompt", "Vocabulary: Quillmere"}}));
    EXPECT_EQ(OpenAITranscriptionClient::formFields("m", std::nullopt, {{"x", {}}}),
              (F{{"model", "m"}, {"response_format", "json"}, {"prompt", "Important words and context: x"}}));
    EXPECT_EQ(OpenAITranscriptionClient::formFields("m", "auto", {}), (F{{"model", "m"}, {"response_format", "json"}}));
    EXPECT_EQ(OpenRouterTranscriptionClient::formFields("openai/whisper-1", "pt-BR"),
              (F{{"model", "openai/whisper-1"}, {"response_format", "json"}, {"language", "pt"}}));
}

TEST(RemoteRequestTest, MimeTypeByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a.mp3", "audio/mpeg"}, {"a.MPGA", "audio/mpeg"}, {"a.mpeg", "audio/mpeg"},
        {"a.mp4", "audio/mp4"},  {"a.M4A", "audio/mp4"},   {"a.webm", "audio/webm"},
        {"a.wav", "audio/wav"},  {"a.Wave", "audio/wav"},  {"a.flac", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"dir.wav/file", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(audioMimeType(name), type) << name;
}

TEST(MultipartBodyTest, ByteExactLayout) {
    quill::testing::TempDir dir;
    std::string audio = "RIFF\x00\x01\r\n--fake";
    audio += std::string(70'000, 'z');  // more than one 64 KiB read
    writeFile(dir / "clip.M4A", audio);
    const std::string boundary = "Quillmere-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    FormFields fields{{"model", "whisper-1"}, {"na\"me\\x\r\ny", "line one\r\nline two"}, {"model", "again"}};
    makeMultipartBody(fields, {"file", dir / "clip.M4A", "cl\"ip.M4A", "audio/mp4"}, dir / "body", boundary);

    std::string expected;
    expected += "--" + boundary + "\r\n";
    expected += "Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n";
    expected += "--" + boundary + "\r\n";
    expected += "Content-Disposition: form-data; name=\"na\\\"me\\\\xy\"\r\n\r\nline one\r\nline two\r\n";
    expected += "--" + boundary + "\r\n";
    expected += "Content-Disposition: form-data; name=\"model\"\r\n\r\nagain\r\n";
    expected += "--" + boundary + "\r\n";
    expected += "Content-Disposition: form-data; name=\"file\"; filename=\"cl\\\"ip.M4A\"\r\n";
    expected += "Content-Type: audio/mp4\r\n\r\n";
    expected += audio;
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(readFile(dir / "body"), expected);
}

TEST(MultipartBodyTest, ReplacesAnExistingFileAndFailsOnAMissingAudioFile) {
    quill::testing::TempDir dir;
    writeFile(dir / "body", std::string(100'000, 'x'));
    writeFile(dir / "a.wav", "A");
    makeMultipartBody({}, {"file", dir / "a.wav", "a.wav", "audio/wav"}, dir / "body", "B");
    EXPECT_EQ(readFile(dir / "body"),
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\nContent-Type: audio/wav"
              "\r\n\r\nA\r\n--B--\r\n");
    EXPECT_THROW(makeMultipartBody({}, {"file", dir / "missing.wav", "m.wav", "audio/wav"}, dir / "body2", "B"),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(makeMultipartBody({}, {"file", dir / "a.wav", "a.wav", "audio/wav"}, dir / "no" / "body", "B"),
                 std::filesystem::filesystem_error);
}

TEST(GeminiRequestTest, BodyLayout) {
    auto body = GeminiTranscriptionClient::requestBody("gemini-3.5-transcribe", std::string("\x00\xFF\x10hi", 5),
                                                       "audio/wav", " en ", {{"Quillmere", {"Quill"}}});
    EXPECT_EQ(body.dump(),
              R"({"model":"gemini-3.5-transcribe","input":[{"type":"audio","data":"AP8QaGk=","mime_type":"audio/wav"}],)"
              R"("generation_config":{"transcription_config":{"language_codes":["en"],)"
              R"("custom_vocabulary":["Quillmere","Quill"]}},"store":false,"stream":false})");
    auto bare = GeminiTranscriptionClient::requestBody("m", "", "audio/mp4", "   ", {{" ", {}}});
    EXPECT_EQ(bare.dump(),
              R"({"model":"m","input":[{"type":"audio","data":"","mime_type":"audio/mp4"}],)"
              R"("generation_config":{"transcription_config":{}},"store":false,"stream":false})");
    EXPECT_FALSE(GeminiTranscriptionClient::requestBody("m", "", "x", std::nullopt, {})["generation_config"]
                     ["transcription_config"]
                         .contains("language_codes"));
}

TEST(GeminiRequestTest, Base64) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64Encoded(in), out);
    EXPECT_EQ(base64Encoded(std::string(100, 'a')).find('\n'), std::string::npos);
}

TEST(GeminiRequestTest, VocabularyPhrases) {
    using G = GeminiTranscriptionClient;
    EXPECT_EQ(G::vocabularyPhrases({}), std::nullopt);
    EXPECT_EQ(G::vocabularyPhrases({{" ", {"\t"}}}), std::nullopt);
    EXPECT_EQ(G::vocabularyPhrases({{" Alpha ", {"Beta", "alpha"}}, {"Beta", {"Alpha", "Gamma "}}}),
              (std::vector<std::string>{"Alpha", "Beta", "alpha", "Gamma"}));
    std::vector<CustomVocabularyEntry> many;
    for (int i = 0; i < 1200; ++i) {
        std::string phrase = "p";
        phrase += std::to_string(i);
        many.push_back({phrase, {}});
    }
    auto kept = G::vocabularyPhrases(many);
    ASSERT_EQ(kept->size(), 1000u);
    EXPECT_EQ(kept->front(), "p0");
    EXPECT_EQ(kept->back(), "p999");
}

TEST(GeminiResponseTest, TranscriptText) {
    using G = GeminiTranscriptionClient;
    EXPECT_EQ(G::extractTranscriptText(
                  R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"a"}]},{"type":"user_input"},)"
                  R"({"type":"model_output","content":[{"type":"text","text":"b"}]},)"
                  R"({"type":"model_output","content":[{"type":"audio","text":"x"},{"type":"text","text":"c"},{"type":"text"}]}]})"),
              "bc");
    EXPECT_EQ(G::extractTranscriptText(R"({"id":1,"steps":[{"type":"model_output","content":[{"type":"text","text":" hi "}]},)"
                                       R"({"type":"model_output"}]})"),
              " hi ");
    const std::vector<std::string> invalid{
        R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"a"}]},{"type":"user_input"}]})",
        R"({"output":"a"})",
        R"({"steps":[]})",
        R"({"steps":[{"content":[{"type":"text","text":"a"}]}]})",
        R"({"steps":[{"type":"model_output","content":[{"type":"text","text":""}]}]})",
        "not json",
    };
    for (const auto& body : invalid) {
        try {
            G::extractTranscriptText(body);
            ADD_FAILURE() << body;
        } catch (const RemoteTranscriptionError& error) {
            EXPECT_EQ(error, RemoteTranscriptionError::invalidResponse()) << body;
        }
    }
}

TEST(RemoteTranscriptionPresetTest, DefaultsAndOrder) {
    EXPECT_EQ(defaultPreset(RemoteTranscriptionProvider::openAI).modelID, "gpt-transcribe");
    EXPECT_EQ(defaultPreset(RemoteTranscriptionProvider::openRouter).modelID, "openai/gpt-transcribe");
    EXPECT_EQ(defaultPreset(RemoteTranscriptionProvider::gemini).modelID, "gemini-3.5-transcribe");
    EXPECT_EQ(presets(RemoteTranscriptionProvider::openAI).back().modelID, "whisper-1");
    EXPECT_EQ(presets(RemoteTranscriptionProvider::openRouter).size(), 14u);
    for (auto provider : kAllRemoteTranscriptionProviders) {
        const auto& list = presets(provider);
        EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& p) { return p.isDefault; }), 1);
    }
}

} // namespace
} // namespace quillmere
