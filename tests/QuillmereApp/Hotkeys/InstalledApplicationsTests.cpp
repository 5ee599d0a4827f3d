#include <fstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuillmereApp/Services/Hotkeys/InstalledApplications.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"

using namespace quillmere;
using quill::testing::ScopedEnv;
using quill::testing::TempDir;
using quill::testing::XvfbEnvironment;

namespace {

const auto* const registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string app(const std::string& body) { return "[Desktop Entry]\nType=Application\nExec=/bin/false\n" + body; }

// Three folders in precedence order: the user's, then two system folders.
class ApplicationFolders {
public:
    ApplicationFolders()
        : home_("XDG_DATA_HOME", (dir / "home").string()),
          dirs_("XDG_DATA_DIRS", (dir / "sys1").string() + ":" + (dir / "sys2").string()) {}
    std::filesystem::path home() const { return dir / "home/applications"; }
    std::filesystem::path sys1() const { return dir / "sys1/applications"; }
    std::filesystem::path sys2() const { return dir / "sys2/applications"; }

    TempDir dir;

private:
    ScopedEnv home_;
    ScopedEnv dirs_;
};

struct Listed {
    std::string name;
    std::string id;
    friend bool operator==(const Listed&, const Listed&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Listed& l) { return os << l.name << "|" << l.id; }
};

std::vector<Listed> listed() {
    std::vector<Listed> out;
    for (const auto& a : installedApplications()) out.push_back({a.name, a.bundleID});
    return out;
}

} // namespace

TEST(InstalledApplications, DeduplicatedFilteredAndSorted) {
    ApplicationFolders folders;
    ScopedEnv noLcAll("LC_ALL", nullptr);
    ScopedEnv noLcMessages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", std::string("de_DE.UTF-8"));
    // The user's own copy overrides the system's, whatever the path lengths.
    write(folders.home() / "org.example.Tool.desktop", app("Name=My Tool\nIcon=/home/icons/tool.png\n"));
    write(folders.sys1() / "org.example.Tool.desktop", app("Name=System Tool\n"));
    write(folders.sys2() / "org.example.Tool.desktop", app("Name=Other Tool\n"));
    // Hidden removes the id; NoDisplay and other types are not listed.
    write(folders.home() / "org.example.Gone.desktop", app("Name=Gone\nHidden=true\n"));
    write(folders.sys1() / "org.example.Gone.desktop", app("Name=Gone\n"));
    write(folders.sys1() / "helper.desktop", app("Name=Helper\nNoDisplay=true\n"));
    write(folders.sys1() / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=file:///\n");
    write(folders.sys1() / "notes.txt", "Name=Not an entry\n");
    // Names: case-insensitive order, locale rules, blank fallbacks, own spaces kept.
    write(folders.sys1() / "beta.desktop", app("Name=Beta\n"));
    write(folders.sys2() / "alpha.desktop", app("Name=alpha\n"));
    write(folders.sys1() / "german.desktop", app("Name=Fallback\nName[de]=  \nName[fr]=Français\n"));
    write(folders.sys1() / "specific.desktop", app("Name=General\nName[de]=Deutsch\nName[de_DE]=Deutschland\n"));
    write(folders.sys1() / "nameless.desktop", app("Name= \n"));
    write(folders.sys1() / "spaced.desktop", app("Name=\\sSpaced Out\\s\n"));
    // Desktop file ids: subfolders joined with "-", surrounding spaces trimmed.
    write(folders.sys2() / "kde/editor.desktop", app("Name=Editor\n"));
    write(folders.sys2() / " padded .desktop", app("Name=Padded\n"));
    // Defensive parsing: invalid UTF-8 lines are skipped, oversized files ignored.
    write(folders.sys2() / "broken.desktop", app("Name=Bad\xff\xfe\n"));
    write(folders.sys2() / "huge.desktop", app("Name=Huge\n" + std::string(300 * 1024, '#')));

    const std::vector<Listed> expected = {
        {" Spaced Out ", "spaced"},
        {"alpha", "alpha"},
        {"Beta", "beta"},
        {"broken", "broken"},
        {"Deutschland", "specific"},
        {"Editor", "kde-editor"},
        {"Fallback", "german"},
        {"My Tool", "org.example.Tool"},
        {"nameless", "nameless"},
        {"Padded", "padded"},
    };
    EXPECT_EQ(listed(), expected);

    const auto apps = installedApplications();
    const auto tool = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.bundleID == "org.example.Tool"; });
    ASSERT_NE(tool, apps.end());
    EXPECT_EQ(tool->url, folders.home() / "org.example.Tool.desktop");
    EXPECT_EQ(tool->icon, "/home/icons/tool.png");
}

TEST(InstalledApplications, EqualNamesOrderedByIdentifierAndMissingFoldersSkipped) {
    ApplicationFolders folders;
    write(folders.sys2() / "b.desktop", app("Name=Same\n"));
    write(folders.sys1() / "a.desktop", app("Name=same\n"));
    EXPECT_EQ(listed(), (std::vector<Listed>{{"same", "a"}, {"Same", "b"}}));
    EXPECT_EQ(trimmedNonEmptyOptionalString(std::string(" \n id\n")), "id");
    EXPECT_EQ(trimmedNonEmptyOptionalString(std::string(" \n")), std::nullopt);
    EXPECT_EQ(trimmedNonEmptyOptionalString(std::nullopt), std::nullopt);
}

TEST(ApplicationIdentity, SourcesInOrder) {
    using quill::input::ActiveWindowProperties;
    std::vector<quill::input::DesktopEntry> installed(1);
    installed[0].id = "org.example.Viewer";
    installed[0].startupWMClass = "ViewerMain";
    struct Case { ActiveWindowProperties window; std::optional<std::string> id; };
    const Case cases[] = {
        {{.gtkApplicationId = "org.gnome.App", .kdeDesktopFile = "org.kde.app", .wmClass = "ViewerMain"}, "org.gnome.App"},
        {{.kdeDesktopFile = "org.kde.app", .wmClass = "ViewerMain"}, "org.kde.app"},
        {{.wmClassInstance = "viewer", .wmClass = "ViewerMain"}, "org.example.Viewer"},
        {{.wmClassInstance = "ViewerMain", .wmClass = "Other"}, "org.example.Viewer"},
        {{.wmClassInstance = "term", .wmClass = "XTerm"}, "xterm"},
        {{.title = "untitled"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(quill::input::desktopIdOf(c.window, installed), c.id);
}

namespace {

// A top-level window like an application's, made active the way a window manager would.
class FixtureWindow {
public:
    explicit FixtureWindow(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~FixtureWindow() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

    Window create(const char* instance, const char* wmClass, const std::string& title, long pid) {
        const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(wmClass)};
        XSetClassHint(d_, w, &hint);
        const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }
    void activate(Window w) {
        XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
        XSync(d_, False);
    }
    void clearActive() {
        XDeleteProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False));
        XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }
    void focus(Window w) {
        XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
};

class FrontmostApplicationTest : public quill::testing::XvfbTest {
protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (HasFatalFailure()) return;
        windows = std::make_unique<FixtureWindow>(server->display());
        ASSERT_TRUE(windows->ok());
        write(folders.home() / "org.example.Fixture.desktop", app("Name=Fixture\nStartupWMClass=QuillFixture\n"));
    }
    void TearDown() override {
        if (windows) windows->clearActive();
    }

    ScopedEnv noWayland{"WAYLAND_DISPLAY", nullptr};
    ScopedEnv x11Session{"XDG_SESSION_TYPE", std::string("x11")};
    ApplicationFolders folders;
    std::unique_ptr<FixtureWindow> windows;
};

} // namespace

TEST_F(FrontmostApplicationTest, ActiveWindowByItsClass) {
    const Window w = windows->create("fixture", "QuillFixture", "Fixture — notes", 4242);
    windows->activate(w);
    EXPECT_EQ(frontmostApplicationBundleID(), "org.example.Fixture");
    EXPECT_EQ(frontmostApplicationDescription(), "name=\"Fixture — notes\" bundleID=\"org.example.Fixture\" pid=4242");

    const Window other = windows->create("calc", "Calculator", "Calc", 4343);
    windows->activate(other);
    EXPECT_EQ(frontmostApplicationBundleID(), "calculator");
}

TEST_F(FrontmostApplicationTest, NoActiveWindowIsNil) {
    windows->clearActive();
    EXPECT_EQ(frontmostApplicationDescription(), "nil");
    EXPECT_EQ(frontmostApplicationBundleID(), std::nullopt);
}

TEST_F(FrontmostApplicationTest, InputFocusWithoutWindowManager) {
    windows->clearActive();
    const Window w = windows->create("fixture", "QuillFixture", "Focused", 77);
    windows->focus(w);
    EXPECT_EQ(frontmostApplicationBundleID(), "org.example.Fixture");
}

TEST_F(FrontmostApplicationTest, LaunchedDesktopFileOfTheProcessItself) {
    const auto entry = folders.sys1() / "org.example.Launched.desktop";
    write(entry, app("Name=Launched\n"));
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        const std::string file = "GIO_LAUNCHED_DESKTOP_FILE=" + entry.string();
        const std::string pid = "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(getpid());
        char* const envp[] = {const_cast<char*>(file.c_str()), const_cast<char*>(pid.c_str()), nullptr};
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        execve("/bin/sleep", argv, envp);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // The write end closes when the child has executed, with its own environment.
    close(ready[1]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    const Window w = windows->create("fixture", "QuillFixture", "Launched", child);
    windows->activate(w);
    EXPECT_EQ(frontmostApplicationBundleID(), "org.example.Launched");
    // Another process (ours) does not count as launched from that file.
    EXPECT_EQ(quill::input::launchedDesktopFile(getpid()), std::nullopt);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
