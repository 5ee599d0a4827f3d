# Every external library comes from Debian's packages (scripts/install-deps.sh installs them).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# sd-bus (the D-Bus layer) and the journal.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
# The sound server client (Platform/Sound).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# Global hotkeys and key names: XInput2 raw key events, XTest for injecting keys in tests, xkbcommon
# with the X server's keymap.
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xi)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11 xcb)
# libatspi hands out GObjects and runs on a GLib main context; the bus status is read with GIO.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0 glib-2.0 gio-2.0)
# Reading ONNX model files (the model runtime's ONNX front end). Debian's ONNX config needs Protobuf first.
find_package(Protobuf REQUIRED)
find_package(ONNX REQUIRED)
# The model runtime's matrix products and convolutions (AVX-512/AVX2 kernels picked at run time, weights
# reordered once); it runs on OpenMP (libgomp; only linked, no -fopenmp), whose thread count the runtime sets per prediction.
find_package(dnnl CONFIG REQUIRED)
find_library(GOMP_LIBRARY NAMES gomp libgomp.so.1 REQUIRED)

# Standalone Asio is header-only.
add_library(quill_asio INTERFACE)
target_compile_definitions(quill_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(quill_asio INTERFACE Threads::Threads)

# The user interface (QuillmereApp/UI, the quillmere executable and its tests) is Qt 6.
if(QUILL_BUILD_APP)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Test)
endif()

# The grammar engine's transducer library: Debian ships neither a pkg-config file nor a CMake package.
find_path(FST_INCLUDE_DIR fst/fst.h REQUIRED)
find_library(FST_LIBRARY fst REQUIRED)
