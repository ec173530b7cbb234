/*
 * Checks how TOML text becomes a Config, how the configuration's path is chosen and how its file
 * is read. Most tests join table fragments into one text, pass it to Config::from_toml_str and
 * compare either the loaded fields or the error. Order matters in that text: bare top-level keys
 * must precede the first table header, and a key appended at the end belongs to the last table.
 * Several expected messages contain line and column numbers, so the layout of the fragments is
 * part of what is tested. The path tests change the process environment, and the file tests work
 * in temporary directories of their own.
 */
#include "plenko-core/src/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace plenko {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The raw string starts with a line break, so this fragment takes four lines: an empty one, the
// header and two keys. ErrorShowsLineColumnAndTheSourceLine counts on that, and an added line here
// would shift its expected position.
constexpr std::string_view kOstrum = R"(
[ostrum]
base_url = "https://ostrum.example/api/"
device_token = "secret"
)";
constexpr std::string_view kTransport = R"(
[transport.tcp]
addr = "127.0.0.1:5000"
)";
constexpr std::string_view kReader = R"(
[card_reader]
kind = "mock"
)";
// Tests put this fragment last when they append a bare key such as pending_settlements, because
// the key then falls into the mdb table.
constexpr std::string_view kMdb = R"(
[mdb]
scale_factor = 1
decimal_places = 2
session_timeout_secs = 30
commit_max_retries = 3
)";

// Joins the parts in the given order with nothing between them, so each part has to end its own
// last line. The views may point into temporaries, since the text is copied before the calling
// expression ends.
std::string file(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) {
        text += part;
    }
    return text;
}

// Both values are pasted in as raw TOML, without quotes. A case can therefore pass -1, 1.5 or a
// quoted "1" to provoke a range or type error; the other two keys stay valid, so only the values
// under test can fail.
std::string mdb_table(std::string_view scale, std::string_view places) {
    return "[mdb]\nscale_factor = " + std::string(scale) + "\ndecimal_places = " + std::string(places) +
           "\nsession_timeout_secs = 30\ncommit_max_retries = 3\n";
}

// The baseline for the other tests: the four shared fragments load together, and the absent
// pending_settlements comes out as nullopt and not as an error.
TEST(ConfigTest, LoadsACompleteFile) {
    const auto config = Config::from_toml_str(file({kOstrum, kTransport, kReader, kMdb}));
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->ostrum, (OstrumConfig{"https://ostrum.example/api/", "secret"}));
    EXPECT_EQ(config->transport, TransportConfig{TransportConfig::Tcp{"127.0.0.1:5000"}});
    EXPECT_EQ(config->card_reader.kind, CardReaderKind{CardReaderKind::Mock{}});
    EXPECT_EQ(config->mdb, (MdbConfig{.scale_factor = 1,
                                      .decimal_places = 2,
                                      .session_timeout_secs = 30,
                                      .commit_max_retries = 3,
                                      .pending_settlements = std::nullopt}));
}

// A variant with data is a table whose single key names the variant, written either as a header or
// inline; a variant without data is a plain string such as "rc522". The second row gives only the
// port for proxmark3 and so expects the defaults pm3, hf legic reader and 10, while the third
// replaces all three.
TEST(ConfigTest, VariantsInHeaderAndInlineForms) {
    const struct {
        std::string transport;
        std::string reader;
        TransportConfig expected_transport;
        CardReaderKind expected_reader;
    } cases[] = {
        {"[transport.serial]\npath = \"/dev/ttyAMA0\"\nbaud = 115200\n",
         "[card_reader.kind.serial]\npath = \"/dev/ttyUSB0\"\nbaud = 9600\n",
         {TransportConfig::Serial{"/dev/ttyAMA0", 115200}},
         {CardReaderKind::Serial{"/dev/ttyUSB0", 9600}}},
        {"transport = { tcp = { addr = \"board:5000\" } }\n",
         "[card_reader]\nkind = { proxmark3 = { port = \"/dev/ttyACM0\" } }\n",
         {TransportConfig::Tcp{"board:5000"}},
         {CardReaderKind::Proxmark3{"/dev/ttyACM0", "pm3", "hf legic reader", 10}}},
        {"transport = { tcp = { addr = \"x:1\" } }\n",
         "[card_reader.kind.proxmark3]\nport = \"p\"\npm3 = \"/opt/pm3\"\ncommand = \"hf 14a "
         "reader\"\ntimeout_secs = 3\n",
         {TransportConfig::Tcp{"x:1"}},
         {CardReaderKind::Proxmark3{"p", "/opt/pm3", "hf 14a reader", 3}}},
        {"transport = { tcp = { addr = \"x:1\" } }\n",
         "[card_reader]\nkind = \"rc522\"\n",
         {TransportConfig::Tcp{"x:1"}},
         {CardReaderKind::Rc522{}}},
    };
    for (const auto& c : cases) {
        // The transport part goes first because its inline form is a bare top-level key. After a
        // header such as [ostrum] the same line would define a key of that table.
        const std::string text = file({c.transport, kOstrum, c.reader, kMdb});
        const auto config = Config::from_toml_str(text);
        ASSERT_TRUE(config.has_value()) << text << config.error();
        EXPECT_EQ(config->transport, c.expected_transport);
        EXPECT_EQ(config->card_reader.kind, c.expected_reader);
    }
}

// Pins the two default functions themselves; the defaulted proxmark3 row above checks that loading
// arrives at the same texts.
TEST(ConfigTest, ProxmarkDefaults) {
    EXPECT_EQ(default_pm3_bin(), "pm3");
    EXPECT_EQ(default_pm3_command(), "hf legic reader");
}

// Puts an unknown key at the top level and in each known table, and adds a whole unknown table.
// The line "extra = true" needs no header, as it follows kOstrum and so lands in ostrum. The zeros
// for session_timeout_secs and commit_max_retries must load too.
TEST(ConfigTest, UnknownTablesAndKeysAreIgnoredEverywhere) {
    const std::string text = file({"top_level_key = 1\n", kOstrum, "extra = true\n",
                                   "[transport.tcp]\naddr = \"h:1\"\nnodelay = true\n",
                                   "[card_reader.kind.proxmark3]\nport = \"p\"\ncolour = \"red\"\n",
                                   "[mdb]\nscale_factor = 1\ndecimal_places = 2\nsession_timeout_secs = 0\n"
                                   "commit_max_retries = 0\nvendor = \"x\"\n",
                                   "[topup]\namount_steps = [500]\ncustom_min = 100\n"});
    const auto config = Config::from_toml_str(text);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->card_reader.kind, CardReaderKind{CardReaderKind::Proxmark3{"p"}});
}

// 100 and 3 are the largest accepted values; ValidationMessagesInTheirOrder refuses their
// neighbours 101 and 4.
TEST(ConfigTest, BoundaryValuesLoad) {
    const auto config = Config::from_toml_str(file({kOstrum, kTransport, kReader, mdb_table("100", "3")}));
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->mdb.money_format(), (MoneyFormat{100, 3}));
}

TEST(ConfigTest, PendingSettlementsPathIsOptional) {
    const auto without = Config::from_toml_str(file({kOstrum, kTransport, kReader, kMdb}));
    ASSERT_TRUE(without.has_value()) << without.error();
    EXPECT_EQ(without->mdb.pending_settlements, std::nullopt);

    // The appended line has no header of its own and belongs to mdb only because kMdb is the part
    // before it.
    const auto with = Config::from_toml_str(
        file({kOstrum, kTransport, kReader, kMdb, "pending_settlements = \"/var/lib/plenko/pending.db\"\n"}));
    ASSERT_TRUE(with.has_value()) << with.error();
    EXPECT_EQ(with->mdb.pending_settlements, "/var/lib/plenko/pending.db");
}

// A missing table and an empty one both give nullopt, so metrics can be left out at either level.
TEST(ConfigTest, MetricsTextfileIsOptional) {
    const struct {
        std::string table;
        std::optional<std::string> textfile;
    } cases[] = {
        {"", std::nullopt},
        {"[metrics]\n", std::nullopt},
        {"[metrics]\ntextfile = \"/var/lib/node-exporter/plenko-mdb.prom\"\n",
         "/var/lib/node-exporter/plenko-mdb.prom"},
    };
    for (const auto& c : cases) {
        const auto config = Config::from_toml_str(file({kOstrum, kTransport, kReader, kMdb, c.table}));
        ASSERT_TRUE(config.has_value()) << c.table << config.error();
        EXPECT_EQ(config->metrics.textfile, c.textfile) << c.table;
    }
    // Optional does not mean lenient: a metrics value that is no table and a textfile that is no
    // string both fail the load. The first text starts with its metrics line because the key has
    // to be top-level.
    for (const std::string& wrong :
         {file({"metrics = 3\n", kOstrum, kTransport, kReader, kMdb}),
          file({kOstrum, kTransport, kReader, kMdb, "[metrics]\ntextfile = 3\n"})}) {
        EXPECT_FALSE(Config::from_toml_str(wrong).has_value()) << wrong;
    }
}

// These values fit their integer types and are refused by a check after the mapping. The last row
// breaks both rules, scale 0 and places 7, and expects only the decimal_places message, which
// shows that decimal_places is checked first.
TEST(ConfigTest, ValidationMessagesInTheirOrder) {
    const struct {
        std::string scale;
        std::string places;
        std::string message;
    } cases[] = {
        {"101", "2", "mdb.scale_factor must be 1-100, got 101"},
        {"0", "2", "mdb.scale_factor must be 1-100, got 0"},
        {"1", "4", "mdb.decimal_places must be 0-3, got 4"},
        {"0", "7", "mdb.decimal_places must be 0-3, got 7"},
    };
    for (const auto& c : cases) {
        const auto config =
            Config::from_toml_str(file({kOstrum, kTransport, kReader, mdb_table(c.scale, c.places)}));
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error(), PlenkoError::config(c.message));
    }
}

// Errors raised while the TOML is mapped onto the fields. The needle is only part of the text,
// since position and source line are added around it.
TEST(ConfigTest, MappingFailuresNameTheProblemAndItsPlace) {
    // A variant table must hold exactly one key, hence the rows with 0 and 2 keys. The string
    // "serial" is refused as a type error because that variant needs a table of its own.
    // 4294967296 is one more than a 32-bit unsigned integer holds, so it fails here, whereas 101
    // fits and gets the later range message.
    const struct {
        std::string text;
        std::string needle;
    } cases[] = {
        {file({kOstrum, kTransport, kReader}), "missing field `mdb`"},
        {file({kTransport, kReader, kMdb}), "missing field `ostrum`"},
        {file({kOstrum, kTransport, kReader, "[mdb]\nscale_factor = 1\n"}), "missing field `decimal_places`"},
        {file({kOstrum, kTransport, "[card_reader]\nkind = \"serial\"\n", kMdb}),
         "invalid type: string \"serial\""},
        {file({kOstrum, kTransport, "[card_reader]\nkind = \"nfc\"\n", kMdb}),
         "unknown variant `nfc`, expected `mock`, `rc522`, `serial`, or `proxmark3`"},
        {file({kOstrum, "[transport.usb]\npath = \"x\"\n", kReader, kMdb}),
         "unknown variant `usb`, expected `serial` or `tcp`"},
        {file({kOstrum, "[transport]\n", kReader, kMdb}), "found 0 keys"},
        {file({kOstrum, "[transport.tcp]\naddr = \"h:1\"\n[transport.serial]\npath = \"p\"\nbaud = 1\n",
               kReader, kMdb}),
         "found 2 keys"},
        // Integer errors name the key, and the range that the later checks accept where they
        // narrow the type's.
        {file({kOstrum, kTransport, kReader, mdb_table("-1", "2")}),
         "invalid value: integer `-1` for `scale_factor`, expected an integer from 1 to 100"},
        {file({kOstrum, kTransport, kReader, mdb_table("4294967296", "2")}),
         "invalid value: integer `4294967296` for `scale_factor`, expected an integer from 1 to 100"},
        {file({kOstrum, kTransport, kReader, mdb_table("1", "-1")}),
         "invalid value: integer `-1` for `decimal_places`, expected an integer from 0 to 3"},
        {file({kOstrum, kTransport, kReader,
               "[mdb]\nscale_factor = 1\ndecimal_places = 2\nsession_timeout_secs = 30\ncommit_max_retries = "
               "-3\n"}),
         "invalid value: integer `-3` for `commit_max_retries`, expected an integer from 0 to 4294967295"},
        {file({kOstrum, kTransport, kReader,
               "[mdb]\nscale_factor = 1\ndecimal_places = 2\nsession_timeout_secs = -30\ncommit_max_retries "
               "= 3\n"}),
         "invalid value: integer `-30` for `session_timeout_secs`, expected an integer from 0 to "
         "18446744073709551615"},
        {file({kOstrum, "[transport.serial]\npath = \"/dev/ttyS0\"\nbaud = -9600\n", kReader, kMdb}),
         "invalid value: integer `-9600` for `baud`, expected an integer from 0 to 4294967295"},
        {file({kOstrum, kTransport, "[card_reader.kind.proxmark3]\nport = \"p\"\ntimeout_secs = -1\n", kMdb}),
         "invalid value: integer `-1` for `timeout_secs`, expected an integer from 0 to "
         "18446744073709551615"},
        {file({kOstrum, kTransport, kReader, mdb_table("\"1\"", "2")}),
         "invalid type: string \"1\" for `scale_factor`, expected an unsigned integer"},
        {file({kOstrum, kTransport, kReader, mdb_table("1.5", "2")}),
         "invalid type: floating point `1.5` for `scale_factor`"},
        {file({kOstrum, kTransport, kReader, kMdb, "pending_settlements = 1\n"}),
         "invalid type: integer `1`"},
        {"[ostrum\nbase_url = 1", "line 1"},
    };
    for (const auto& c : cases) {
        const auto config = Config::from_toml_str(c.text);
        ASSERT_FALSE(config.has_value()) << c.text;
        EXPECT_EQ(config.error().kind(), PlenkoError::Kind::Config);
        EXPECT_THAT(config.error().text(), HasSubstr(c.needle)) << c.text;
        EXPECT_THAT(config.error().display(), ::testing::StartsWith("config error: "));
    }
}

// Column 16 follows from the line itself: "scale_factor = " takes 15 characters, so the value
// starts at the 16th.
TEST(ConfigTest, ErrorShowsLineColumnAndTheSourceLine) {
    const std::string text = file({kOstrum, kTransport, kReader, mdb_table("-1", "2")});
    const auto config = Config::from_toml_str(text);
    ASSERT_FALSE(config.has_value());
    // kOstrum, kTransport and kReader take 10 lines; scale_factor is line 12 of the file.
    EXPECT_THAT(config.error().text(), HasSubstr("line 12, column 16: invalid value"));
    // The line without a number is padded to the width of "12", which keeps both bars in one
    // column. After the bar come one space and 15 more, which puts the caret under the minus sign.
    EXPECT_THAT(config.error().text(), HasSubstr("12 | scale_factor = -1\n   |                ^"));
}

// The device token must never reach the journal through a configuration error, whatever is
// wrong with its line: the message keeps its position, description and caret, and shows
// a placeholder where the value was.
TEST(ConfigTest, ErrorsNeverShowTheDeviceToken) {
    const std::string base_url = "base_url = \"https://ostrum.example\"\n";
    const struct {
        const char* name;
        std::string ostrum;  // the file's ostrum part; the token is s3cr3t-t0k3n or 7351735
        // The expected start of the message. Some rows stop after the line number and so leave the
        // column open.
        std::string position;
    } cases[] = {
        {"unknown escape", "[ostrum]\n" + base_url + "device_token = \"s3cr3t\\q-t0k3n\"\n",
         "line 3, column 24: "},
        {"unterminated string", "[ostrum]\n" + base_url + "device_token = \"s3cr3t-t0k3n\n", "line 3, "},
        {"unquoted string", "[ostrum]\n" + base_url + "device_token = s3cr3t-t0k3n\n", "line 3, column 16: "},
        {"unquoted digits", "[ostrum]\n" + base_url + "device_token = 7351735\n", "line 3, column 16: "},
        {"array", "[ostrum]\n" + base_url + "device_token = [\"s3cr3t-t0k3n\"]\n", "line 3, column 16: "},
        {"array over several lines",
         "[ostrum]\n" + base_url + "device_token = [\n  \"s3cr3t\",\n  \"t0k3n\\q\",\n]\n", "line 5, "},
        {"text after the value", "[ostrum]\n" + base_url + "device_token = \"s3cr3t-t0k3n\" x\n", "line 3, "},
        {"multi-line string", "[ostrum]\n" + base_url + "device_token = \"\"\"s3cr3t\n-t0k3n\\q\"\"\"\n",
         "line 4, "},
        {"unterminated multi-line literal", "[ostrum]\n" + base_url + "device_token = '''s3cr3t\n-t0k3n\n",
         "line "},
        {"dotted key",
         "ostrum.base_url = \"https://ostrum.example\"\nostrum.device_token = \"s3cr3t\\q-t0k3n\"\n",
         "line 2, "},
        {"quoted key", "[ostrum]\n" + base_url + "\"device_token\" = s3cr3t-t0k3n\n", "line 3, "},
        {"inline table", "ostrum = { base_url = \"https://x\", device_token = \"s3cr3t\\q-t0k3n\" }\n",
         "line 1, "},
        {"inline table without base_url", "ostrum = { device_token = \"s3cr3t-t0k3n\" }\n", "line 1, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ostrum part comes first, with no empty line before it, so the line numbers in the
        // table are those of the whole file.
        const auto config = Config::from_toml_str(file({c.ostrum, kTransport, kReader, kMdb}));
        ASSERT_FALSE(config.has_value());
        // The debug form is searched as well, since it is a second way for the error's content to
        // be printed.
        for (const std::string& text : {config.error().text(), config.error().debug()}) {
            // The token is looked for in halves. Some rows split it with an escape or a line
            // break, and a search for the whole token would miss a message that shows just one
            // piece.
            for (const char* secret : {"s3cr3t", "t0k3n", "7351735"}) {
                EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
            }
        }
        EXPECT_THAT(config.error().text(), StartsWith(c.position));
        EXPECT_THAT(config.error().text(), HasSubstr("<redacted>"));
        // The caret has to be the last character, so nothing of the source may follow the marked
        // line.
        EXPECT_THAT(config.error().text(), EndsWith("^"));
    }
}

// Compares whole messages, to fix where the placeholder starts and what it replaces. Everything
// from the value to the end of the line goes, including the note in the first row and the closing
// brace in the second.
TEST(ConfigTest, TheCaretPointsAtTheHiddenValue) {
    // In the first row the position still says column 24, the q of the bad escape, but the caret
    // stands at column 16, where the placeholder begins. In the second row the error lies before
    // the token: "ostrum = { base_url = " takes 22 characters, so the caret stays under the 1 at
    // column 23.
    const std::pair<std::string, std::string> cases[] = {
        {"[ostrum]\nbase_url = \"u\"\ndevice_token = \"s3cr3t\\q\" # note\n",
         "line 3, column 24: Error while parsing string: unknown escape sequence '\\q'\n"
         "  |\n"
         "3 | device_token = <redacted>\n"
         "  |                ^"},
        // An error before the value keeps its place on the line.
        {"ostrum = { base_url = 1, device_token = \"s3cr3t\" }\n",
         "line 1, column 23: invalid type: integer `1`, expected a string for `base_url`\n"
         "  |\n"
         "1 | ostrum = { base_url = 1, device_token = <redacted>\n"
         "  |                       ^"},
    };
    for (const auto& [ostrum, message] : cases) {
        const auto config = Config::from_toml_str(file({ostrum, kTransport, kReader, kMdb}));
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().text(), message);
    }
}

class ConfigPathTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests. TearDown also runs after a failed assertion.
    void TearDown() override { ::unsetenv("PLENKO_CONFIG"); }
};

// Walks through the states of the variable in turn: unset, set, empty and not valid UTF-8. Each
// step overwrites the value left by the one before.
TEST_F(ConfigPathTest, EnvironmentVariableRule) {
    ::unsetenv("PLENKO_CONFIG");
    EXPECT_EQ(config_path_from_environment(), "config.toml");
    ::setenv("PLENKO_CONFIG", "/etc/plenko/mdb.toml", 1);
    EXPECT_EQ(config_path_from_environment(), "/etc/plenko/mdb.toml");
    ::setenv("PLENKO_CONFIG", "", 1);
    // An empty value counts as set and is returned as it is; only an unset variable or an
    // undecodable one gives config.toml.
    EXPECT_EQ(config_path_from_environment(), "");
    ::setenv("PLENKO_CONFIG", "/tmp/\xff.toml", 1);
    // The byte FF cannot occur in UTF-8, so the value is dropped without an error and the default
    // is used.
    EXPECT_EQ(config_path_from_environment(), "config.toml");
}

TEST(ReadTextFileTest, ReadsUtf8AndRejectsMissingOrBinaryFilesAndDirectories) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("plenko-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // Each stream is a temporary that is destroyed at the end of its statement. That flushes
        // and closes the file before it is read below.
        std::ofstream(dir / "good.toml") << "a = \"\xe2\x82\xac\"\n";
        std::ofstream(dir / "bad.toml") << "a = \"\xff\"\n";
    }
    EXPECT_EQ(read_text_file((dir / "good.toml").string()).value(), "a = \"\xe2\x82\xac\"\n");
    EXPECT_EQ(read_text_file((dir / "bad.toml").string()).error(),
              PlenkoError::config("stream did not contain valid UTF-8"));
    EXPECT_EQ(read_text_file((dir / "missing.toml").string()).error(),
              PlenkoError::config("No such file or directory (os error 2)"));
    // An empty path gives the same error as a missing file. That matters because
    // config_path_from_environment passes an empty PLENKO_CONFIG through unchanged.
    EXPECT_EQ(read_text_file("").error(), PlenkoError::config("No such file or directory (os error 2)"));
    // The numbers in these messages are Linux error codes: 2 for a missing file, 21 for a
    // directory.
    EXPECT_EQ(read_text_file(dir.string()).error(), PlenkoError::config("Is a directory (os error 21)"));
    // The checks above are EXPECTs, so a failed comparison does not skip this cleanup.
    std::filesystem::remove_all(dir);
}

// A path that names an endless device or a runaway file fails once the cap is passed, instead
// of reading until the memory is gone; a file of exactly the cap still loads.
TEST(ReadTextFileTest, StopsReadingPastTheSizeCap) {
    const auto dir = std::filesystem::temp_directory_path() / ("plenko-cap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Writes a file of exactly the given number of bytes and returns its path. The content is
    // plain ASCII, so it is valid UTF-8 and only the size can make the read fail.
    const auto file_of = [&dir](const std::string& name, std::size_t size) {
        std::ofstream(dir / name) << std::string(size, '#');
        return (dir / name).string();
    };
    // The limit is spelled out as a number, 1024 * 1024, so a change of the cap shows up here as a
    // changed message.
    const PlenkoError too_large = PlenkoError::config("file larger than 1048576 bytes");
    // The device delivers zero bytes without end, and these are valid UTF-8, so neither an end of
    // file nor the encoding check would stop the read. Only counting the bytes while reading does.
    EXPECT_EQ(read_text_file("/dev/zero").error(), too_large);
    EXPECT_EQ(read_text_file(file_of("two-mib.toml", 2 * 1024 * 1024)).error(), too_large);
    // One byte over the cap is the smallest size refused. Together with the next check it fixes
    // the limit to the byte, so neither a read cut off at the cap nor a comparison that is off by
    // one would pass.
    EXPECT_EQ(read_text_file(file_of("one-more.toml", kMaxTextFileBytes + 1)).error(), too_large);
    EXPECT_EQ(read_text_file(file_of("at-the-cap.toml", kMaxTextFileBytes)).value().size(),
              kMaxTextFileBytes);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plenko
