#include <cstdio>
#include <exception>

#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

// Until the application window exists, start what does exist (the application database) and say so.
int main() {
    auto databaseURL = quill::applicationSupportDirectory() / "Quillmere" / "QuillDb.sqlite";
    try {
        quillmere::SQLiteDatabase database(databaseURL);
        quillmere::stampAppBuild(database.openIfNeeded());
        auto version = quillmere::readDatabaseMetadata("app_version", database.openIfNeeded());
        std::printf("Quillmere %s: application database ready at %s\n", version.value_or("?").c_str(),
                    databaseURL.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quillmere: cannot open the application database at %s: %s\n", databaseURL.c_str(),
                     error.what());
        return 1;
    }
    std::puts("The dictation window, hotkeys and recognizers are not built yet; nothing else runs. Exiting.");
    return 0;
}
