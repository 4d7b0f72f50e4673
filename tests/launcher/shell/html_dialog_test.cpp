#include "launcher/shell/html_dialog.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "basic/log_stream.h"
#include "basic/str_proc.h"
#include "launcher/shell/launcher_log.h"
#include "launcher/shell/vfs_protocol.h"
#include "nstl/diag.h"
#include "platform/gui.h"
#include "platform/message_box.h"
#include "platform/registry_store.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/warnings.h"

// The test pages, packed at build time like the program's own.
extern const unsigned char kShellTestArchive[];
extern const size_t kShellTestArchiveSize;

namespace {

const wchar_t kKey[] = L"Corvane\\Test\\ShellDialog";

std::wstring W(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

// Runs the main loop until `done` or the deadline; a short timer only wakes the loop up to look
// at the clock.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  guint tick = g_timeout_add(
      25, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = TestSupport::WaitUntil(
      done, std::chrono::milliseconds(ms), [] { g_main_context_iteration(nullptr, TRUE); },
      std::chrono::milliseconds(0));
  g_source_remove(tick);
  return held;
}

class RecordingMessageBox : public Platform::IMessageBox {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    uint32_t flags;
  };
  std::vector<Shown> shown;
  int Show(void*, const char* text, const char* caption, uint32_t flags) override {
    shown.push_back({text, caption, flags});
    return Platform::kIdOk;
  }
};

class TestDialog : public CHtmlDialog {
 public:
  TestDialog() : CHtmlDialog(nullptr, L"vfs://Test/page.htm", kKey) {}

  // The work area the dialog is told of (empty: the display's own) and the page's minimum.
  ScreenArea workArea;
  int minWidth = 0;
  int minHeight = 0;

  std::vector<std::pair<int, std::wstring>> commands;
  bool closeArgumentWasNull = false;
  bool pageReady = false;
  bool readyInsideCall = false;
  int documentReadyCount = 0;
  std::function<void(TestDialog&)> scenario;
  std::vector<std::pair<std::wstring, bool>> opened;
  int x = -100;
  int y = -100;

  // The argument of the last command `id`, or "<none>".
  std::wstring Last(int id) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
      if (it->first == id) return it->second;
    }
    return L"<none>";
  }
  size_t Count(int id) const {
    size_t n = 0;
    for (const auto& c : commands) n += c.first == id;
    return n;
  }
  // Calls the page and waits for the command `id` it answers with.
  std::wstring Ask(const wchar_t* name, const ScriptArgs& args, int id) {
    size_t before = Count(id);
    EXPECT_TRUE(GetScript().CallScriptArgs(name, args)) << W(GetScript().GetLastError().c_str());
    EXPECT_TRUE(WaitFor([&] { return Count(id) > before; })) << name;
    return Last(id);
  }

 protected:
  bool OnInitDialog() override {
    DragArea drag;
    drag.right = 300;
    drag.bottom = 24;
    bool ok = InitDialog(drag);
    SetTitle(L"Shell test");
    if (minWidth) SetMinimumClientSize(minWidth, minHeight);
    SetClientSize(640, 400);
    // The page's script object does not exist yet: these wait in the queue.
    GetScript().CallScriptArgs(L"Q1", Args(L"one"));
    GetScript().CallScriptArgs(L"Q2", Args(L"two"));
    GetScript().CallScriptArgs(L"Q3", Args(L"three"));
    return ok;
  }

  bool OnAppCommand(int id, const wchar_t* argument) override {
    commands.emplace_back(id, argument ? argument : L"<null>");
    if (id == 666) pageReady = true;
    if (id == 1002) {
      closeArgumentWasNull = argument == nullptr;
      EndDialog(kIdCancel);
    }
    return false;
  }

  void OnDocumentReady() override {
    CHtmlDialog::OnDocumentReady();
    ++documentReadyCount;
    GetScript().CallScript(L"AppReady");
    readyInsideCall = pageReady;
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<TestDialog*>(data);
          if (self->scenario) self->scenario(*self);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  ScreenArea GetWorkArea() const override {
    return workArea.width ? workArea : CHtmlDialog::GetWorkArea();
  }

  bool OpenUrl(const nstl::wstring& url, bool inInternetExplorer) override {
    opened.emplace_back(std::wstring(url.c_str(), url.size()), inInternetExplorer);
    return false;
  }

  void OnWindowPosChanged(int newX, int newY) override {
    SetSavedPosition(newX, newY);
    x = newX;
    y = newY;
  }

 public:
  static ScriptArgs Args(const wchar_t* a, const wchar_t* b = nullptr) {
    ScriptArgs args;
    args.push_back(a);
    if (b) args.push_back(b);
    return args;
  }
};

class ShellDialogGui : public testing::Test {
 protected:
  void SetUp() override {
    if (!Platform::InitGui()) GTEST_SKIP() << "no display";
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    previousBox_ = Platform::SetCurrentMessageBox(&box_);
    archive_.insert(archive_.end(), kShellTestArchive, kShellTestArchive + kShellTestArchiveSize);
    ASSERT_TRUE(RegisterVfsProtocol("Resources/", "LauncherResources.pak", archive_));
  }
  void TearDown() override {
    UnregisterVfsProtocol();
    Platform::SetCurrentMessageBox(previousBox_);
  }

  // Shows the dialog, runs `scenario` once its page is ready and then closes the window with
  // the close box, as the window manager does. The dialog's result; its warnings are kept.
  int Run(const std::function<void(TestDialog&)>& scenario) {
    dialog_ = std::make_unique<TestDialog>();
    dialog_->scenario = [scenario](TestDialog& d) {
      scenario(d);
      gtk_window_close(d.GetWindow());
    };
    // A run that hangs ends here rather than at the test's time-out.
    guint guard = g_timeout_add_seconds(
        120,
        [](gpointer data) -> gboolean {
          ADD_FAILURE() << "the dialog did not finish";
          static_cast<TestDialog*>(data)->EndDialog(-2);
          return G_SOURCE_REMOVE;
        },
        dialog_.get());
    TestSupport::WarningCapture capture;
    capture_ = &capture;
    int result = dialog_->DoModal();
    capture_ = nullptr;
    diagnostics_ = capture.Finish();
    g_source_remove(guard);
    // Every answer the page sent matched a call of the program's.
    EXPECT_EQ(diagnostics_.find("missmatched"), std::string::npos) << diagnostics_;
    return result;
  }
  bool Warned(const std::string& text) const {
    return diagnostics_.find(text) != std::string::npos;
  }
  // While the dialog runs: the warnings so far.
  std::string WarningsSoFar() const { return capture_ ? capture_->Text() : std::string(); }

  TestSupport::TempDir config_;
  RecordingMessageBox box_;
  Platform::IMessageBox* previousBox_ = nullptr;
  nstl::vector<uint8_t> archive_;
  std::unique_ptr<TestDialog> dialog_;
  std::string diagnostics_;
  TestSupport::WarningCapture* capture_ = nullptr;
};

// The handshake goes through the real channel inside the call that delivers "AppReady"; the
// three calls made before the page's script existed come first, once each and in order, as one
// array each. The close box gives command 1002 without an argument.
TEST_F(ShellDialogGui, EarlyCallsWaitForTheHandshakeAndTheCloseBoxCancels) {
  std::wstring report;
  EXPECT_EQ(Run([&](TestDialog& d) { report = d.Ask(L"Report", ScriptArgs(), 701); }),
            CHtmlDialog::kIdCancel);
  EXPECT_EQ(dialog_->documentReadyCount, 1);
  EXPECT_TRUE(dialog_->IsDocumentReady());
  EXPECT_TRUE(dialog_->readyInsideCall);
  EXPECT_EQ(report, L"Q1|one,Q2|two,Q3|three,AppReady,Report");
  ASSERT_FALSE(dialog_->commands.empty());
  EXPECT_EQ(dialog_->commands.back().first, 1002);
  EXPECT_TRUE(dialog_->closeArgumentWasNull);
  EXPECT_EQ(dialog_->GetWindow(), nullptr);
}

TEST_F(ShellDialogGui, HostileTextsReachThePageAndComeBackUnchanged) {
  const wchar_t* hostile[] = {
      L"q\"uote'single`back",
      L"</script><script>send(1)</script>",
      L"line\u2028sep\u2029para",
      L"back\\slash\nnew\rline\ttab",
      L"');send(1);//${x}",
      L"\u00e9\u4e2d\U0001F600",
      L"at@in@side",
      L"",
  };
  std::vector<std::wstring> echoed;
  Run([&](TestDialog& d) {
    for (const wchar_t* text : hostile) {
      echoed.push_back(d.Ask(L"Echo", TestDialog::Args(text), 700));
    }
  });
  ASSERT_EQ(echoed.size(), std::size(hostile));
  for (size_t i = 0; i < echoed.size(); ++i) EXPECT_EQ(echoed[i], hostile[i]) << i;
  for (int id : {900, 901, 902, 903, 904, 905, 906, 799}) EXPECT_EQ(dialog_->Count(id), 0u) << id;
}

TEST_F(ShellDialogGui, APageAlertIsAMessageBoxThePageWaitsFor) {
  std::wstring answer;
  Run([&](TestDialog& d) {
    answer = d.Ask(L"Alert", TestDialog::Args(L"Hello \"box\" \u2028</script>"), 702);
  });
  EXPECT_EQ(answer, L"after alert");
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].caption, "Caption");
  EXPECT_EQ(box_.shown[0].text, "Hello \"box\" \u2028</script>");
}

// A click, a change of location and a subframe's tries, and no "app:" navigation, become no
// command; the page sees nothing of the program but its channel.
TEST_F(ShellDialogGui, OnlyTheTopPagesChannelGivesCommands) {
  std::wstring clicked, location, subframe, probe;
  Run([&](TestDialog& d) {
    clicked = d.Ask(L"Click", ScriptArgs(), 705);
    location = d.Ask(L"TryLocation", ScriptArgs(), 706);
    subframe = d.Ask(L"Subframe", ScriptArgs(), 703);
    probe = d.Ask(L"Probe", ScriptArgs(), 709);
  });
  EXPECT_EQ(clicked, L"clicked");
  EXPECT_EQ(location, L"location tried");
  EXPECT_EQ(subframe, L"subframe done");
  EXPECT_EQ(probe, L"undefined");
  for (int id : {900, 901, 902, 903, 904, 905, 906, 799}) EXPECT_EQ(dialog_->Count(id), 0u) << id;
  EXPECT_TRUE(Warned("page command by navigation ignored: app:904@top")) << diagnostics_;
  EXPECT_EQ(dialog_->documentReadyCount, 1);
}

TEST_F(ShellDialogGui, ImagesLoadFromTheArchiveAndAddressesLeavingItAreRefused) {
  std::wstring good, bad;
  Run([&](TestDialog& d) {
    good = d.Ask(L"LoadImage", TestDialog::Args(L"vfs://Test/dot.svg", L"good"), 708);
    bad = d.Ask(L"LoadImage", TestDialog::Args(L"vfs://../x", L"bad"), 708);
  });
  EXPECT_EQ(good, L"good:ok");
  EXPECT_EQ(bad, L"bad:error");
  EXPECT_TRUE(Warned("vfs address refused: vfs://../x")) << diagnostics_;
}

// Links out of the window come through the top page's channel: a file address is refused, web
// addresses are handed over. As navigations (which any frame can start) they are not.
TEST_F(ShellDialogGui, LinksOutOfTheWindowOnlyThroughTheChannel) {
  Run([&](TestDialog& d) {
    d.Ask(L"OpenOut", TestDialog::Args(L"OPEN_HREF:file:///etc/passwd"), 710);
    d.Ask(L"OpenOut", TestDialog::Args(L"OPEN_HREF_IN_IE:https://example.com/a%20b"), 710);
    d.Ask(L"Navigate", TestDialog::Args(L"OPEN_HREF:http://example.com/navigated"), 710);
    d.Ask(L"OpenOut", TestDialog::Args(L"vfs://Test/OPEN_HREF:http://example.com/news"), 710);
    WaitFor([&] { return d.opened.size() >= 2; });
  });
  EXPECT_TRUE(Warned("not a web address, not opened: OPEN_HREF:file:///etc/passwd"))
      << diagnostics_;
  EXPECT_TRUE(
      Warned("link out of the window by navigation ignored: "
             "vfs://Test/OPEN_HREF:http://example.com/navigated"))
      << diagnostics_;
  ASSERT_EQ(dialog_->opened.size(), 2u);
  EXPECT_EQ(dialog_->opened[0].first, L"https://example.com/a%20b");
  EXPECT_TRUE(dialog_->opened[0].second);
  EXPECT_EQ(dialog_->opened[1].first, L"http://example.com/news");
  EXPECT_FALSE(dialog_->opened[1].second);
  EXPECT_EQ(dialog_->documentReadyCount, 1);
}

// What only a browser does, a reload and a new window, is refused: the page stays the one it
// was, and still answers.
TEST_F(ShellDialogGui, ReloadAndNewWindowAreRefused) {
  std::wstring browser, afterBrowser;
  Run([&](TestDialog& d) {
    EXPECT_TRUE(d.GetScript().CallScriptArgs(L"Reload", ScriptArgs()));
    browser = d.Ask(L"NewWindow", ScriptArgs(), 711);
    afterBrowser = d.Ask(L"Echo", TestDialog::Args(L"still here"), 700);
  });
  EXPECT_EQ(browser, L"window tried");
  EXPECT_EQ(afterBrowser, L"still here");
  EXPECT_TRUE(Warned("reload refused")) << diagnostics_;
  EXPECT_TRUE(Warned("new window refused: vfs://Test/page.htm")) << diagnostics_;
  EXPECT_EQ(dialog_->documentReadyCount, 1);
}

// The window never leaves its page: a script's change of location and a form's submission
// (Enter in its only field) are refused and logged, and the page still answers.
TEST_F(ShellDialogGui, NavigationsAwayFromThePageAreRefused) {
  std::wstring navigated, answer;
  std::vector<std::string> shown;
  Run([&](TestDialog& d) {
    // The window refuses each, or the document changes: whichever comes first.
    auto settled = [&](const std::string& target) {
      return WaitFor([&] {
        const char* uri = webkit_web_view_get_uri(d.GetHtmlCtrl().GetView());
        return (uri && std::string(uri) != "vfs://Test/page.htm") ||
               WarningsSoFar().find("refused: " + target) != std::string::npos;
      });
    };
    for (const char* target : {"vfs://Test/dot.svg", "about:blank", "vfs://Test/page.htm?again"}) {
      navigated = d.Ask(L"Navigate", TestDialog::Args(StrProc::Wide(target).c_str()), 710);
      EXPECT_TRUE(settled(target)) << target;
      const char* uri = webkit_web_view_get_uri(d.GetHtmlCtrl().GetView());
      shown.push_back(uri ? uri : "");
    }
    d.Ask(L"Submit", ScriptArgs(), 712);
    EXPECT_TRUE(settled("vfs://Test/page.htm?q="));
    answer = d.Ask(L"Echo", TestDialog::Args(L"still here"), 700);
  });
  EXPECT_EQ(navigated, L"navigated");
  for (const std::string& uri : shown) EXPECT_EQ(uri, "vfs://Test/page.htm");
  EXPECT_EQ(answer, L"still here");
  EXPECT_EQ(dialog_->documentReadyCount, 1);
  EXPECT_TRUE(Warned("navigation away from the page refused: vfs://Test/dot.svg")) << diagnostics_;
  EXPECT_TRUE(Warned("navigation away from the page refused: vfs://Test/page.htm?q="))
      << diagnostics_;
}

// Frameless, exactly the client size asked for, where the store said; a move is told to the
// dialog. The screenshot is kept as a test artifact.
TEST_F(ShellDialogGui, FramelessWindowOfTheAskedSizeWhereTheStoreSaid) {
  ASSERT_TRUE(Platform::WriteRegistryDword("Corvane\\Test\\ShellDialog", "hPos", 30));
  ASSERT_TRUE(Platform::WriteRegistryDword("Corvane\\Test\\ShellDialog", "vPos", 40));
  const std::string screenshot = std::string(SHELL_TEST_ARTIFACTS) + "/shell_dialog.png";
  std::filesystem::create_directories(SHELL_TEST_ARTIFACTS);
  std::remove(screenshot.c_str());
  int posX = -1, posY = -1;
  bool decorated = true;
  std::string title;
  GtkAllocation viewSize{};
  std::wstring size;
  bool moved = false;
  int shotWidth = 0, shotHeight = 0;
  bool shotSaved = false;
  Run([&](TestDialog& d) {
    GtkWindow* window = d.GetWindow();
    gtk_window_get_position(window, &posX, &posY);
    decorated = gtk_window_get_decorated(window);
    title = gtk_window_get_title(window);
    gtk_widget_get_allocation(d.GetHtmlCtrl().GetWidget(), &viewSize);
    size = d.Ask(L"Size", ScriptArgs(), 707);

    gtk_window_move(window, 50, 60);
    moved = WaitFor([&] { return d.x == 50 && d.y == 60; });

    bool shotDone = false;
    webkit_web_view_get_snapshot(
        d.GetHtmlCtrl().GetView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* done = static_cast<std::function<void(cairo_surface_t*)>*>(data);
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (error) {
            ADD_FAILURE() << "snapshot: " << error->message;
            g_error_free(error);
          }
          (*done)(surface);
          delete done;
          if (surface) cairo_surface_destroy(surface);
        },
        new std::function<void(cairo_surface_t*)>([&](cairo_surface_t* surface) {
          shotDone = true;
          if (!surface) return;
          shotWidth = cairo_image_surface_get_width(surface);
          shotHeight = cairo_image_surface_get_height(surface);
          shotSaved =
              cairo_surface_write_to_png(surface, screenshot.c_str()) == CAIRO_STATUS_SUCCESS;
        }));
    EXPECT_TRUE(WaitFor([&] { return shotDone; }));
  });
  EXPECT_FALSE(decorated);
  EXPECT_EQ(title, "Shell test");
  EXPECT_EQ(viewSize.width, 640);
  EXPECT_EQ(viewSize.height, 400);
  EXPECT_EQ(size, L"640x400");
  EXPECT_EQ(posX, 30);
  EXPECT_EQ(posY, 40);
  EXPECT_TRUE(moved);
  EXPECT_TRUE(shotSaved) << screenshot;
  EXPECT_EQ(shotWidth, 640);
  EXPECT_EQ(shotHeight, 400);
}

TEST_F(ShellDialogGui, PositionIsSavedWhenTheDialogGoes) {
  {
    TestDialog dialog;
    dialog.scenario = [](TestDialog& d) {
      gtk_window_move(d.GetWindow(), 70, 80);
      WaitFor([&] { return d.x == 70 && d.y == 80; });
      // Escape cancels the dialog.
      GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
      key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(d.GetWindow()))));
      key->key.keyval = GDK_KEY_Escape;
      key->key.send_event = TRUE;
      gdk_event_set_device(
          key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_widget_event(GTK_WIDGET(d.GetWindow()), key);
      gdk_event_free(key);
    };
    EXPECT_EQ(dialog.DoModal(), CHtmlDialog::kIdCancel);
  }
  uint32_t h = 0, v = 0;
  EXPECT_TRUE(Platform::ReadRegistryDword("corvane\\test\\shelldialog", "HPOS", &h));
  EXPECT_TRUE(Platform::ReadRegistryDword("Corvane\\Test\\ShellDialog", "vPos", &v));
  EXPECT_EQ(h, 70u);
  EXPECT_EQ(v, 80u);

  // A position that no monitor shows is not restored.
  ASSERT_TRUE(Platform::WriteRegistryDword("Corvane\\Test\\ShellDialog", "hPos", 100000));
  TestDialog dialog;
  int shownX = -1;
  dialog.scenario = [&](TestDialog& d) {
    gtk_window_get_position(d.GetWindow(), &shownX, nullptr);
    d.EndDialog(CHtmlDialog::kIdOk);
  };
  dialog.DoModal();
  EXPECT_NE(shownX, 100000);
}

// The page's console and its uncaught errors reach launcher.log with the place they come from;
// so does a callback that throws, by name.
TEST_F(ShellDialogGui, PageErrorsAndConsoleMessagesReachTheLog) {
  TestSupport::TempDir logs;
  SetLogBaseFolder(nstl::string((logs / "game").c_str()));
  StartLauncherLog();
  BeginLauncherLogRun(true);
  const std::string path = logs / "game/Personal/Logs/launcher.log";
  const char* const expected[] = {
      "page console.error: callback failed: {\"code\":7} (vfs://Test/page.js:",
      "page console.info: plain note (vfs://Test/page.js:",
      "page console.warn: two lines (vfs://Test/page.js:",
      "page error: ReferenceError: Can't find variable: missingFunction (vfs://Test/page.js:",
      "page unhandled rejection: RangeError: nobody waits (vfs://Test/page.js:",
      "page call Misbehave failed: TypeError: Boom",
  };
  auto missing = [&](const std::string& log) {
    std::vector<std::string> absent;
    for (const char* line : expected) {
      if (log.find(line) == std::string::npos) absent.push_back(line);
    }
    return absent;
  };
  bool called = true;
  std::string log;
  TestDialog dialog;
  dialog.scenario = [&](TestDialog& d) {
    called = d.GetScript().CallScriptArgs(L"Misbehave", ScriptArgs());
    WaitFor([&] {
      log = TestSupport::TempDir::Read(path);
      return missing(log).empty();
    });
    d.EndDialog(CHtmlDialog::kIdOk);
  };
  dialog.DoModal();
  Diag::SetSink(nullptr);
  SetLogBaseFolder(nstl::string());

  EXPECT_FALSE(called);
  for (const std::string& line : missing(log))
    ADD_FAILURE() << "not logged: " << line << "\n" << log;
  EXPECT_EQ(log.find("two\nlines"), std::string::npos) << "a log line is one line";
}

TEST(FitClientAreaTest, TheWindowStaysInsideTheWorkArea) {
  struct Case {
    const char* name;
    ScreenArea area;
    int minWidth, minHeight;
    int width, height;
    double zoom;
  } cases[] = {
      {"room enough", {0, 0, 1920, 1040}, 640, 440, 748, 589, 1.0},
      {"unknown work area", {0, 0, 0, 0}, 640, 440, 748, 589, 1.0},
      // 1920x1080 at scale 2 is 960x540 desktop pixels; a panel takes 27.
      {"scale 2 on 1920x1080", {0, 27, 960, 513}, 640, 440, 748, 513, 1.0},
      {"smaller than the minimum", {0, 0, 600, 400}, 640, 440, 600, 400, 0.909},
      {"no minimum given", {0, 0, 1000, 500}, 0, 0, 748, 500, 0.848},
      {"absurdly small", {0, 0, 50, 50}, 640, 440, 160, 110, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFit fit = FitClientArea(748, 589, c.minWidth, c.minHeight, c.area);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_DOUBLE_EQ(fit.zoom, c.zoom);
    const int pageMinWidth = c.minWidth ? c.minWidth : 748;
    const int pageMinHeight = c.minHeight ? c.minHeight : 589;
    // The page always gets at least its minimum in its own pixels, and the window can be made
    // no smaller than that.
    EXPECT_GE(fit.width / fit.zoom, pageMinWidth);
    EXPECT_GE(fit.height / fit.zoom, pageMinHeight);
    EXPECT_LE(fit.minWidth, fit.width);
    EXPECT_LE(fit.minHeight, fit.height);
    EXPECT_GE(fit.minWidth / fit.zoom, pageMinWidth - 1);
  }
}

// Large text makes every page pixel more window pixels (the engine scales the whole page by the
// text scale): the window grows with it, and the page keeps its size in its own pixels.
TEST(FitClientAreaTest, TheTextScaleCountsAsTheDesktopScaleDoes) {
  struct Case {
    const char* name;
    double textScale;
    ScreenArea area;
    int width, height;
    double zoom;
  } cases[] = {
      {"1.5 with room", 1.5, {0, 0, 1920, 1040}, 1122, 884, 1.0},
      {"2 with room", 2.0, {0, 0, 1920, 1040}, 1496, 1040, 1.0},
      {"1.25 on 1024x768", 1.25, {0, 0, 1024, 740}, 935, 737, 1.0},
      {"2 on 1280x1024", 2.0, {0, 0, 1280, 1024}, 1280, 1024, 1.0},
      {"2 on 1024x768", 2.0, {0, 0, 1024, 740}, 1024, 740, 0.8},
      {"broken resolution", 0.0, {0, 0, 1920, 1040}, 748, 589, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFit fit = FitClientArea(748, 589, 640, 440, c.area, c.textScale);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_DOUBLE_EQ(fit.zoom, c.zoom);
    const double scale = c.textScale > 0 ? c.textScale : 1.0;
    // The page's own pixels: never below its minimum.
    EXPECT_GE(fit.width / fit.zoom / scale, 640 - 1e-9);
    EXPECT_GE(fit.height / fit.zoom / scale, 440 - 1e-9);
    EXPECT_LE(fit.width, c.area.width);
    EXPECT_LE(fit.height, c.area.height);
  }
}

// A work area smaller than the page's minimum: the window takes the work area, lies inside it
// whatever position was saved, and shows the page zoomed out with its minimum room.
TEST_F(ShellDialogGui, ASmallWorkAreaGetsTheWholeWindowZoomedOut) {
  ASSERT_TRUE(Platform::WriteRegistryDword("Corvane\\Test\\ShellDialog", "hPos", 300));
  ASSERT_TRUE(Platform::WriteRegistryDword("Corvane\\Test\\ShellDialog", "vPos", 200));
  TestDialog dialog;
  dialog.workArea = {20, 10, 500, 300};
  dialog.minWidth = 560;
  dialog.minHeight = 360;
  int x = -1, y = -1, width = 0, height = 0;
  bool resizable = false;
  GtkAllocation view{};
  std::wstring size;
  dialog.scenario = [&](TestDialog& d) {
    WaitFor(
        [&] {
          gtk_window_get_position(d.GetWindow(), &x, &y);
          return x == 20 && y == 10;
        },
        5000);
    gtk_window_get_size(d.GetWindow(), &width, &height);
    resizable = gtk_window_get_resizable(d.GetWindow());
    gtk_widget_get_allocation(d.GetHtmlCtrl().GetWidget(), &view);
    size = d.Ask(L"Size", ScriptArgs(), 707);
    d.EndDialog(CHtmlDialog::kIdOk);
  };
  TestSupport::WarningCapture capture;
  dialog.DoModal();
  std::string diagnostics = capture.Finish();

  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 10);
  EXPECT_EQ(width, 500);
  EXPECT_EQ(height, 300);
  EXPECT_EQ(view.width, 500);
  EXPECT_EQ(view.height, 300);
  EXPECT_TRUE(resizable);
  // 0.833 of the page's pixels to one of the window's.
  EXPECT_EQ(size, L"600x360");
  EXPECT_EQ(diagnostics.find("missmatched"), std::string::npos) << diagnostics;
}

}  // namespace
