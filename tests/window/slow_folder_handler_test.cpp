// The launcher under test in its real window, on a desktop whose folder
// handler is slow to start: nothing but the desktop portal handles folders
// there (GTK_USE_PORTAL=1), and the portal, which a session bus of the test's
// own starts, answers only once the test lets it. Meanwhile the commands sent
// after open_folder answer, the readers of the settings among them, each by
// the save before it; open_folder answers once the handler has started.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher_window.h"
#include "support/eventually.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;

// A session bus of the test's own, which starts the slow portal when a
// program first asks for it.
class PortalBus {
  public:
    explicit PortalBus(const fs::path& folder)
        : release_(folder / "release"), log_(folder / "portal.log") {
        fs::create_directories(folder / "services");
        std::ofstream(folder / "services" / "org.freedesktop.portal.Desktop.service")
            << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" << LKL_SLOW_PORTAL
            << " " << release_.string() << " " << log_.string() << "\n";
        const fs::path socket = folder / "bus";
        std::ofstream(folder / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string() << "</listen><servicedir>" << (folder / "services").string()
            << "</servicedir><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon",
                                                 "--config-file=" + (folder / "bus.conf").string(),
                                                 "--nofork", "--nopidfile"},
                        EnvChanges{}, folder / "bus.log");
        if (eventually([&] { return fs::exists(socket); }))
            address_ = "unix:path=" + socket.string();
    }

    // Empty when the bus did not come up.
    const std::string& address() const { return address_; }
    // What the portal was asked to open so far, one line each.
    std::string asked() const { return read_all(log_); }
    void let_go() const { std::ofstream(release_) << ""; }

  private:
    fs::path release_;
    fs::path log_;
    std::optional<ForkedChild> daemon_;
    std::string address_;
};

TEST_F(PageInWindowTest, AFolderHandlerSlowToStartHoldsUpNoLaterCommand) {
    start_backend("demo");
    // The sandbox's desktop lists no handler of its own, so folders go to
    // the portal; GTK still finds the system's settings schemas. The
    // socket's path must stay short.
    sandbox.hide_desktop_handlers();
    sandbox.env().set("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas");
    PortalBus bus(sandbox.root() / "b");
    ASSERT_FALSE(bus.address().empty()) << read_all(sandbox.root() / "b" / "bus.log");
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST,
                          {{"GTK_USE_PORTAL", "1"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));

    // The page makes its calls one after another without waiting, as its
    // buttons and fields do, and reports what had answered once the calls
    // after open_folder have (or 60 s have passed).
    auto meanwhile = nlohmann::json::parse(session.run(R"js(
        (async () => {
          const base = (await window.lkl.invoke("startup")).settings;
          const settled = (call) => call.then((value) => ({ value }), (rejected) => ({ rejected }));
          let opened = false;
          window.folderOpened = settled(window.lkl.invoke("open_folder", { which: "logs" }));
          window.folderOpened.then(() => { opened = true; });
          const began = performance.now();
          const later = Promise.all([
            settled(window.lkl.invoke("save_settings", { settings: { ...base, memoryMb: 6144 } })),
            settled(window.lkl.invoke("startup")),
            settled(window.lkl.invoke("gallery")),
          ]);
          const limit = new Promise((resolve) => setTimeout(() => resolve(null), 60000));
          const answers = await Promise.race([later, limit]);
          done(JSON.stringify({ answers, opened, ms: Math.round(performance.now() - began) }));
        })().catch((e) => done("failed: " + e));)js"),
                                           nullptr, false);
    const fs::path logs = sandbox.data_dir() / "logs";
    bool handler_asked = eventually([&] { return bus.asked() == logs.string() + "\n"; });
    bus.let_go();
    auto opened = nlohmann::json::parse(
        session.run("window.folderOpened.then((answer) => done(JSON.stringify(answer)));"), nullptr,
        false);

    ASSERT_TRUE(meanwhile.is_object()) << meanwhile.dump();
    std::cout << "the calls after open_folder answered in " << meanwhile["ms"]
              << " ms while its handler started\n";
    EXPECT_FALSE(meanwhile["opened"].get<bool>()) << "answered before its handler had started";
    ASSERT_TRUE(meanwhile["answers"].is_array()) << "the later calls waited for the handler";
    const auto& answers = meanwhile["answers"];
    EXPECT_EQ(answers[0]["value"]["memoryMb"], 6144) << answers[0].dump();
    EXPECT_EQ(answers[1]["value"]["settings"]["memoryMb"], 6144) << answers[1].dump();
    EXPECT_TRUE(answers[2]["value"].is_array()) << answers[2].dump();
    EXPECT_TRUE(handler_asked) << bus.asked();
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(opened, nlohmann::json({{"value", nullptr}}));
}

}  // namespace
}  // namespace lkl::test
