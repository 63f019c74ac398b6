// The People view in the real window over a workspace with a few people: the
// list's first page, a person's card, the search box without a people search,
// both languages, and a screenshot kept for a person to look at.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "apps/desktop/gtk/src/desktop_shell.h"
#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "native/gtk/src/main_thread.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
constexpr auto kLimit = 60s;  // a bound for a loaded machine, not a timing claim

// Telegram contacts as the identity pass leaves them: a person, its source
// identity and the link between them.
constexpr const char* kPeople[] = {"Maria Lopez", "Пётр Соловьёв", "Jonas Weber", "Анна Смирнова",
                                   "Liam O'Brien", "Екатерина Волкова", "Aiko Tanaka"};

void add_people(graph::Store& store) {
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->exec(
      "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','user1','Owen',1)"));
  int id = 1;
  for (const char* name : kPeople) {
    auto insert = (*conn)->prepare(
        "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(?1,'p'||?1,'contact',1,1)");
    ASSERT_TRUE(insert && insert->bind_all(std::int64_t{id}) && insert->step());
    auto identity = (*conn)->prepare(
        "INSERT INTO source_identity(id,public_id,account_id,external_id,label,person_id) "
        "VALUES(?1,'i'||?1,1,'user'||(1000+?1),?2,?1)");
    ASSERT_TRUE(identity && identity->bind_all(std::int64_t{id}, std::string(name)) && identity->step());
    auto link = (*conn)->prepare(
        "INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
        "VALUES(?1,?1,'bootstrap',0.0,'system',1)");
    ASSERT_TRUE(link && link->bind_all(std::int64_t{id}) && link->step());
    ++id;
  }
}

std::size_t distinct_colours(const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::set<std::uint32_t> colours;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < h; y += 2) {
      for (int x = 0; x < w; x += 2) colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
    }
  }
  cairo_surface_destroy(image);
  return colours.size();
}

class PeopleView : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!native::gtk::open_display()) GTEST_SKIP() << "no display";
  }
  // The window over `workspace`, as the desktop opens it.
  void open_window(std::shared_ptr<graph::Store> workspace) {
    store = std::move(workspace);
    auto built = DesktopShell::build(build_application_context(embedded_asset_table()),
                                     std::make_shared<CrashReportClient>(), {});
    ASSERT_TRUE(built.has_value());
    shell = std::move(*built);
    auto slot = std::make_shared<WorkspaceSlot>();
    slot->replace(*store);
    shell->states().manage(std::make_shared<AppState>());
    shell->states().manage(slot);
    shell->set_up();
    ASSERT_NE(shell->main_window(), nullptr);
  }
  void open_window_with_a_few_people() {
    auto workspace = std::make_shared<graph::Store>(graph::test::make_current_workspace(dir));
    add_people(*workspace);
    open_window(std::move(workspace));
  }
  bool people_ready() {
    return native::gtk::pump_main_loop_until(
        [&] { return evaluate("document.body.dataset.peopleReady") == "\"true\""; }, kLimit);
  }

  std::optional<std::string> evaluate(const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    shell->main_window()->evaluate(script, [&](std::optional<std::string> value) {
      result = std::move(value);
      done = true;
    });
    native::gtk::pump_main_loop_until([&] { return done; }, kLimit);
    return result;
  }
  // Runs a script and waits until `ready` (a script) is true.
  bool run_until(const std::string& script, const std::string& ready) {
    evaluate(script);
    return native::gtk::pump_main_loop_until([&] { return evaluate(ready) == "true"; }, kLimit);
  }
  json view() {
    auto text = evaluate("JSON.stringify(window.velkPeople.state())");
    return text ? json::parse(json::parse(*text).get<std::string>()) : json();
  }
  std::string text_of(const std::string& selector) {
    auto value = evaluate("document.querySelector(" + json(selector).dump() + ").textContent");
    return value ? json::parse(*value).get<std::string>() : "";
  }
  void keep_screenshot(const std::string& name) {
    const std::string png = dir.file(name).string();
    bool done = false, written = false;
    shell->main_window()->snapshot_png(png, [&](bool ok) {
      written = ok;
      done = true;
    });
    ASSERT_TRUE(native::gtk::pump_main_loop_until([&] { return done; }, kLimit));
    ASSERT_TRUE(written);
    EXPECT_GT(distinct_colours(png), 8u);
    const std::filesystem::path kept = std::filesystem::path(VELK_E2E_ARTIFACT_DIR) / name;
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::copy_file(png, kept, std::filesystem::copy_options::overwrite_existing);
  }

  testing::TempDir dir;
  std::shared_ptr<graph::Store> store;
  std::unique_ptr<DesktopShell> shell;
};

TEST_F(PeopleView, ListsThePeopleShowsACardAndSpeaksBothLanguages) {
  open_window_with_a_few_people();
  ASSERT_TRUE(people_ready());
  auto state = view();
  EXPECT_EQ(state["total"], std::size(kPeople)) << state.dump();
  EXPECT_EQ(state["rows"].size(), std::size(kPeople));
  EXPECT_EQ(state["note"], nullptr) << state.dump();
  EXPECT_EQ(text_of("#people-range"), "1–7 of 7");

  ASSERT_TRUE(run_until("window.velkPeople.select('Пётр Соловьёв')",
                        "document.querySelector('#person-card h3') !== null"));
  EXPECT_EQ(text_of("#person-card h3"), "Пётр Соловьёв");
  EXPECT_NE(text_of("#person-card dl").find("user1002"), std::string::npos) << text_of("#person-card dl");
  EXPECT_EQ(view()["selected"], "Пётр Соловьёв");

  // Until the people search is there, the box says so and the list's name
  // filter answers instead.
  ASSERT_TRUE(run_until("window.velkPeople.search('Соловьёв')", "window.velkPeople.state().note !== null"));
  state = view();
  EXPECT_TRUE(state["note"]["key"] == "searchUnavailable" || state["note"]["key"] == "found") << state.dump();

  evaluate("window.velkPeople.language('ru')");
  ASSERT_TRUE(run_until("window.velkPeople.select('Пётр Соловьёв')",
                        "window.velkPeople.state().selected === 'Пётр Соловьёв'"));
  EXPECT_EQ(text_of("#people-title"), "Люди");
  EXPECT_NE(text_of("#person-card dl").find("Личных сообщений"), std::string::npos) << text_of("#person-card dl");
  EXPECT_EQ(text_of("#people-search button[type=submit]"), "Найти");
  keep_screenshot("people-view-ru.png");

  ASSERT_TRUE(run_until("document.getElementById('people-clear').click()",
                        "window.velkPeople.state().total === 7 && window.velkPeople.state().note === null"));
  evaluate("window.velkPeople.language('en')");
  ASSERT_TRUE(run_until("window.velkPeople.select('Maria Lopez')", "window.velkPeople.state().selected === 'Maria Lopez'"));
  EXPECT_EQ(text_of("#people-title"), "People");
  EXPECT_EQ(text_of("#person-card h3"), "Maria Lopez");
  keep_screenshot("people-view-en.png");
}

TEST_F(PeopleView, PagesThroughALongList) {
  open_window_with_a_few_people();
  {
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    for (int id = 100; id < 145; ++id) {
      auto add = (*conn)->prepare(
          "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(?1,'p'||?1,'contact',1,1)");
      ASSERT_TRUE(add && add->bind_all(std::int64_t{id}) && add->step());
      auto identity = (*conn)->prepare(
          "INSERT INTO source_identity(id,public_id,account_id,external_id,label,person_id) "
          "VALUES(?1,'i'||?1,1,'user'||?1,'Person '||?1,?1)");
      ASSERT_TRUE(identity && identity->bind_all(std::int64_t{id}) && identity->step());
      auto link = (*conn)->prepare(
          "INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
          "VALUES(?1,?1,'bootstrap',0.0,'system',1)");
      ASSERT_TRUE(link && link->bind_all(std::int64_t{id}) && link->step());
    }
  }
  ASSERT_TRUE(people_ready());
  // The page may have read the list before the last rows arrived.
  ASSERT_TRUE(run_until("document.getElementById('people-clear').click()", "window.velkPeople.state().total === 52"));
  EXPECT_EQ(text_of("#people-range"), "1–20 of 52");
  EXPECT_EQ(evaluate("document.getElementById('people-prev').disabled"), "true");
  std::set<std::string> seen;
  for (int page = 0; page < 3; ++page) {
    auto state = view();
    ASSERT_EQ(state["page"], page);
    for (const auto& label : state["rows"]) EXPECT_TRUE(seen.insert(label.get<std::string>()).second) << label;
    if (page < 2) {
      ASSERT_TRUE(run_until("document.getElementById('people-next').click()",
                            "window.velkPeople.state().page === " + std::to_string(page + 1)));
    }
  }
  EXPECT_EQ(seen.size(), 52u) << "every person once over the pages";
  EXPECT_EQ(text_of("#people-range"), "41–52 of 52");
  EXPECT_EQ(evaluate("document.getElementById('people-next').disabled"), "true");
  ASSERT_TRUE(run_until("document.getElementById('people-prev').click()", "window.velkPeople.state().page === 1"));
  EXPECT_EQ(text_of("#people-range"), "21–40 of 52");
}

// The bundled sample imported and resolved by the developer tool, then shown:
// the screenshot of the owner's people. Skipped while the tool cannot import.
TEST_F(PeopleView, ShowsThePeopleOfTheImportedSample) {
  const std::string tool = VELK_STORE_BINARY;
  const std::string usage = dir.file("usage.txt").string();
  if (std::system((tool + " > " + usage + " 2>&1").c_str()) == -1) GTEST_SKIP() << "no shell to run velk-store";
  std::ifstream help(usage);
  const std::string text{std::istreambuf_iterator<char>(help), std::istreambuf_iterator<char>()};
  if (text.find("import-telegram") == std::string::npos) GTEST_SKIP() << "velk-store cannot import an export yet";

  const std::string key = "people-view-sample-key";
  const auto file = dir.file("sample.db");
  const std::string env = "VELK_STORE_KEY=" + key + " " + tool + " ";
  const std::vector<std::string> steps = {"create '" + file.string() + "'",
                                          "import-telegram '" + file.string() + "' '" VELK_SAMPLE_EXPORT "'",
                                          "identity-pass '" + file.string() + "'"};
  for (const auto& step : steps) {
    ASSERT_EQ(std::system((env + step + " > /dev/null").c_str()), 0) << step;
  }
  open_window(std::make_shared<graph::Store>(graph::Store::build(graph::test::config_for(file, key))));
  ASSERT_TRUE(people_ready());
  auto state = view();
  EXPECT_GE(state["total"].get<int>(), 29) << state.dump();
  ASSERT_TRUE(run_until("window.velkPeople.select('Пётр Соловьёв')",
                        "window.velkPeople.state().selected === 'Пётр Соловьёв'"));
  keep_screenshot("people-view-sample.png");
}

}  // namespace
}  // namespace velk::desktop
