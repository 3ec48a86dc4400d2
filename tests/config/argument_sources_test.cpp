/*
 * Checks how the arguments of a run are gathered: splitting text into words, reading configuration
 * files, file mappings and name lists, and expanding a command line that refers to them. Input
 * comes from files in a temporary folder, from memory descriptors made by memfd_with, or from
 * /dev/zero. read_config_file prints its failures, so those tests capture stderr, while the
 * mapping and name list readers hand their message back in a string. Text that was read is often
 * passed on through words_of, so that the comparison is made on words and not on the blanks
 * between them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/argument_sources.h"
#include "test_support.h"

using namespace tk;

namespace {

// split_words returns a negative number on failure; that is reported here with its message, and
// the test goes on with the words found so far.
ArgumentList words_of(const std::string& text)
{
    ArgumentList words;
    std::string error;
    EXPECT_GE(split_words(text, words, "test", error), 0) << error;
    return words;
}

}  // namespace

TEST(SplitWords, BlanksQuotesAndLineEnds)
{
    // The blank at the end of the first row must not add an empty word, whereas the pair of quotes
    // in the fifth row must.
    struct Case {
        const char* text;
        ArgumentList want;
    } cases[] = {
        {"-vol 2 -bit24 ", {"-vol", "2", "-bit24"}},
        {"  \r\n a  b \r\n", {"a", "b"}},
        {"\"my file.wav\" out.wav", {"my file.wav", "out.wav"}},
        {"a\"b c", {"a\"b", "c"}},              // a quote inside a word is ordinary
        {"\"\" x", {"", "x"}},                  // empty quotes: an empty word
        {"\"never closed x", {"never closed x"}},
        {"\"ab\"cd e", {"ab", "d", "e"}},       // the character after the closing quote is skipped
        {"a\tb\nc d", {"a\tb\nc", "d"}},        // only blanks end an unquoted word
        {"", {}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(words_of(k.text), k.want) << k.text;
}

TEST(SplitWords, LimitsFailNamingTheSource)
{
    ArgumentList words;
    std::string error;
    // 256 characters are one over the limit; the 255 below are the longest word that passes.
    EXPECT_EQ(split_words(std::string(256, 'w'), words, "configuration file 'a.cfg'", error), -1);
    EXPECT_NE(error.find("in configuration file 'a.cfg' is longer than 255 characters"), std::string::npos) << error;
    EXPECT_EQ(split_words(std::string(255, 'w'), words, "x", error), 1);

    // Words already in the list count towards the limit: 250 + 6 = 256, one more than the 255
    // allowed.
    words.assign(250, "w");
    EXPECT_EQ(split_words("1 2 3 4 5 6", words, "file mapping 7", error), -1);
    EXPECT_EQ(error, "\nToo many arguments (at most 255 words) in file mapping 7.\n");
}

TEST(ConfigFile, CommentsEmptyLinesCrLfAndQuotedNames)
{
    TempDir d;
    // A '#' starts a comment only as the first character of a line that is not a blank. The one
    // after the quoted name stays a word, and the last line is read although no line feed ends it.
    write_file(d.file("a.cfg"), "-vol 2\r\n# comment\r\n\r\n   \n  -bit24  \r\n  # indented comment\n"
                                "-outfile \"my names.txt\" # not a comment here\n\"in file.wav\" out.wav");
    std::string text;
    ASSERT_TRUE(read_config_file(d.file("a.cfg"), text));
    EXPECT_EQ(words_of(text), (ArgumentList{"-vol", "2", "-bit24", "-outfile", "my names.txt", "#", "not", "a",
                                            "comment", "here", "in file.wav", "out.wav"}));
}

TEST(ConfigFile, LastLineWithLineFeedCountsOnce)
{
    TempDir d;
    write_file(d.file("b.cfg"), "-silent\n");
    std::string text;
    ASSERT_TRUE(read_config_file(d.file("b.cfg"), text));
    EXPECT_EQ(words_of(text), (ArgumentList{"-silent"}));
}

TEST(ConfigFile, LimitsFailInsteadOfCutting)
{
    TempDir d;
    std::string text;
    // The blanks around the text do not count: 1022 characters remain, exactly the limit. The
    // expected size of 1023 includes the one character that joining adds per line.
    write_file(d.file("line.cfg"), "  " + std::string(1022, 'x') + "  \r\n");
    EXPECT_TRUE(read_config_file(d.file("line.cfg"), text));
    EXPECT_EQ(text.size(), 1023u);
    write_file(d.file("long.cfg"), std::string(1023, 'x') + "\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_config_file(d.file("long.cfg"), text));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nLine 1 of configuration file '" + d.file("long.cfg") + "' is longer than 1022 characters.\n");

    std::string many;
    // Each line is within the limit for a line, so only the total can fail: 5 x 1001 = 5005 is
    // over 4095, while four lines would make 4004.
    for (int i = 0; i < 5; ++i)
        many += std::string(1000, 'a' + i) + "\n";  // 5 x 1001 characters joined
    write_file(d.file("many.cfg"), many);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_config_file(d.file("many.cfg"), text));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("holds more than 4095 characters"), std::string::npos);
}

// Reading stops at the first line over 4095 characters, comment or not: a source without line
// feeds (/dev/zero) was once taken into memory whole. A quote that its line does not close
// fails naming the line; one closed on its line still groups blanks.
TEST(ConfigFile, LinesAreReadNoLongerThanTheLimitAndQuotesCloseOnTheirLine)
{
    TempDir d;
    std::string text;
    struct Case {
        const char* name;
        std::string content;
        std::string message;  // empty: read
    } cases[] = {
        {"comment.cfg", "-bit24\n#" + std::string(4094, 'c') + "\n-silent\n", ""},
        {"longcomment.cfg", "-bit24\n#" + std::string(4095, 'c') + "\n-silent\n", "Line 2 of configuration file '@' is longer than 4095 characters."},
        {"zeros.cfg", std::string(5000, '\0'), "Line 1 of configuration file '@' is longer than 4095 characters."},
        {"quote.cfg", "-udef1 \"My Title\" -silent\n", ""},
        {"open.cfg", "-silent\n\n-udef1 \"My Title\n-bit24\"\n", "Line 3 of configuration file '@' opens a quote that it does not close."},
        {"folder", "", "Could not read '@': Is a directory\n"},
        {"/dev/zero", "", "Line 1 of configuration file '/dev/zero' is longer than 4095 characters."},
    };
    ASSERT_EQ(::mkdir(d.file("folder").c_str(), 0755), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A name that begins with a slash is a path of the system and is used as it stands.
        const std::string path = k.name[0] == '/' ? k.name : d.file(k.name);
        // Rows without content name something that exists already, the folder made above or the
        // device, so nothing is written.
        if (!k.content.empty())
            write_file(path, k.content);
        std::string want = k.message;
        if (size_t at = want.find('@'); at != std::string::npos)
            want.replace(at, 1, path);
        testing::internal::CaptureStderr();
        const bool read = read_config_file(path, text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read, want.empty());
        // Searched for and not compared whole, because the table leaves out the line feeds that
        // stand around the "Line" messages.
        EXPECT_NE(err.find(want), std::string::npos) << err;
    }
    ASSERT_TRUE(read_config_file(d.file("quote.cfg"), text));
    EXPECT_EQ(words_of(text), (ArgumentList{"-udef1", "My Title", "-silent"}));
}

TEST(ConfigFile, MissingFileNamesThePathInTheProgramFolder)
{
    std::string text;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_config_file("no/such/dir/missing.cfg", text));
    // The directories of the path asked for do not appear: the message joins the program folder
    // and the bare file name.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open '" + program_folder() + "missing.cfg'\n");
    EXPECT_FALSE(program_folder().empty());
    // The closing slash is what allows a file name to be appended directly, as the message above
    // does.
    EXPECT_EQ(program_folder().back(), '/');
}

TEST(MappingText, CommentsRunToTheLineEndAndLineEndsAreBlanks)
{
    // Unlike in a configuration file, a '#' in the middle of a line starts a comment here.
    int fd = memfd_with("-vol 2 # louder\nin.wav\r\nout.wav");
    std::string text, error;
    ASSERT_TRUE(read_mapping_text(static_cast<uint32_t>(fd), text, error)) << error;
    EXPECT_EQ(words_of(text), (ArgumentList{"-vol", "2", "in.wav", "out.wav"}));
    // fcntl fails on a closed descriptor, which shows that the reader takes ownership of the
    // handle. Each later read therefore needs a new one.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the handle is closed after use

    // the text ends at the first zero byte; an empty object is the empty text
    fd = memfd_with(std::string("a b\0c d", 7));
    // The length of 7 given above keeps the zero byte and the "c d" after it in the object; only
    // the 3 characters before it may come back.
    ASSERT_TRUE(read_mapping_text(static_cast<uint32_t>(fd), text, error));
    EXPECT_EQ(text, "a b");
    fd = memfd_with("");
    ASSERT_TRUE(read_mapping_text(static_cast<uint32_t>(fd), text, error));
    EXPECT_EQ(text, "");
}

TEST(MappingText, FailureTexts)
{
    std::string text, error;
    // Relies on 987 not being an open descriptor of the test process.
    EXPECT_FALSE(read_mapping_text(987, text, error));
    EXPECT_EQ(error, "\nCould not map MappedView (987)\n");
    int fd = memfd_with(std::string(4096, 'x'));
    EXPECT_FALSE(read_mapping_text(static_cast<uint32_t>(fd), text, error));
    EXPECT_EQ(error, "\nThe text of file mapping " + std::to_string(fd) + " is longer than 4095 characters.\n");
    fd = memfd_with(std::string(4095, 'x'));
    EXPECT_TRUE(read_mapping_text(static_cast<uint32_t>(fd), text, error));
}

TEST(NameList, FileLinesAreTrimmedAndEmptyOnesSkipped)
{
    TempDir d;
    // Trimming removes the carriage return as well as the blanks, so three of the five lines end
    // up empty and are dropped.
    write_file(d.file("names.txt"), "  a  \r\n\r\n\nb.wav\n  \n");
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(read_name_list(d.file("names.txt"), 0, names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b.wav"}));

    // Names beyond the 128th are dropped without a failure: n0 to n127 stay, n128 to n199 go.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many.append("n").append(std::to_string(i)).append("\n");
    write_file(d.file("many.txt"), many);
    ASSERT_TRUE(read_name_list(d.file("many.txt"), 0, names, error));
    ASSERT_EQ(names.size(), 128u);
    EXPECT_EQ(names.back(), "n127");

    // Neither a file nor a handle is a success with no names, and the 128 left from the read
    // before must be gone.
    ASSERT_TRUE(read_name_list("", 0, names, error));
    EXPECT_TRUE(names.empty());
}

TEST(NameList, AFolderOrAnEndlessLineFails)
{
    TempDir d;
    std::vector<std::string> names;
    std::string error;
    // A folder gives the system's reason for the failed read, not the "Could not open" of a file
    // that does not exist.
    EXPECT_FALSE(read_name_list(d.path, 0, names, error));
    EXPECT_EQ(error, "Could not read '" + d.path + "': Is a directory\n");
    EXPECT_FALSE(read_name_list("/dev/zero", 0, names, error));
    EXPECT_EQ(error, "\nLine 1 of the name list '/dev/zero' is longer than 4095 characters.\n");
    // The line has 3000 + 5 + 1000 = 4005 characters, within the 4095 of a line, and the name is
    // measured after trimming, so its own limit of 259 is not touched.
    write_file(d.file("blanks.txt"), std::string(3000, ' ') + "a.wav" + std::string(1000, ' ') + "\n");
    ASSERT_TRUE(read_name_list(d.file("blanks.txt"), 0, names, error)) << error;
    EXPECT_EQ(names, std::vector<std::string>{"a.wav"});
}

TEST(NameList, MappingLinesAreKeptAsTheyAre)
{
    std::vector<std::string> names;
    std::string error;
    int fd = memfd_with("x.wav\r\n\n y.wav\n");
    // A handle other than 0 decides the source; the file name beside it is not used.
    ASSERT_TRUE(read_name_list("ignored.txt", static_cast<uint32_t>(fd), names, error)) << error;
    // Nothing is trimmed or skipped here, in contrast to a list read from a file: the carriage
    // return, the empty line and the leading blank all survive.
    EXPECT_EQ(names, (std::vector<std::string>{"x.wav\r", "", " y.wav"}));  // no empty name after the last LF

    std::string many;
    // 259 characters is the longest name allowed. The object holds 200 x 260 = 52000 bytes, so the
    // 4095 characters of an argument mapping do not limit a name list.
    for (int i = 0; i < 200; ++i)
        many += std::string(259, 'a') + "\n";
    fd = memfd_with(many);
    ASSERT_TRUE(read_name_list("", static_cast<uint32_t>(fd), names, error)) << error;
    EXPECT_EQ(names.size(), 128u);
}

TEST(NameList, FailureTexts)
{
    TempDir d;
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(read_name_list("", 991, names, error));
    EXPECT_EQ(error, "Failed in MapViewOfFileEx (handle = 991)\n");

    EXPECT_FALSE(read_name_list(d.file("none.txt"), 0, names, error));
    EXPECT_EQ(error, "Could not open '" + program_folder() + "none.txt'\n");

    // Names are counted from 0, unlike lines: "ok.wav" is name 0 and the one of 260 characters is
    // name 1.
    write_file(d.file("long.txt"), "ok.wav\n" + std::string(260, 'n') + "\n");
    EXPECT_FALSE(read_name_list(d.file("long.txt"), 0, names, error));
    EXPECT_EQ(error, "\nName 1 of the name list '" + d.file("long.txt") + "' is longer than 259 characters.\n");

    int fd = memfd_with(std::string(260, 'n'));
    EXPECT_FALSE(read_name_list("", static_cast<uint32_t>(fd), names, error));
    EXPECT_EQ(error, "\nName 0 of the name list in file mapping " + std::to_string(fd) +
                         " is longer than 259 characters.\n");
}

TEST(ExpandArguments, ConfigFilesAndMappingsAreSplicedInPlaceOnce)
{
    TempDir d;
    // b.cfg is never created, so following the "-cfg" inside this file would fail on opening it.
    write_file(d.file("a.cfg"), "-vol 2\n-cfg b.cfg\n");
    int fd = memfd_with("-bit24 # deeper\n-silent");
    const std::string cfg = d.file("a.cfg"), handle = std::to_string(fd);
    // The handle for "-fmap" stands last and not beside it, whereas "-cfg" takes the word that
    // follows. Both values vanish from the result, where 7 arguments have become 9 words.
    const char* argv[] = {"tonekit2", "-fmap", "-cfg", cfg.c_str(), "in.wav", "out.wav", handle.c_str()};
    ArgumentList words;
    ASSERT_TRUE(expand_arguments(7, argv, words));
    // the mapping's words stand where "-fmap" stood; "-cfg" from a file is an ordinary word
    EXPECT_EQ(words, (ArgumentList{"tonekit2", "-bit24", "-silent", "-vol", "2", "-cfg", "b.cfg", "in.wav", "out.wav"}));
}

TEST(ExpandArguments, FmapWithoutHandleIsNotReadFromStandardInput)
{
    const char* argv[] = {"tonekit2", "in.wav", "out.wav", "-fmap"};
    ArgumentList words;
    // "-fmap" is itself the last argument, so no handle is left for it. This comes back as a
    // message in status, with usage unset.
    const ArgumentsResult r = expand_arguments(4, argv, words);
    EXPECT_FALSE(r.usage);
    EXPECT_EQ(r.status.message(), "\nCould no find handle of file mapping\n");
}

TEST(ExpandArguments, CfgWithoutFileNameIsAUsageError)
{
    const char* argv[] = {"tonekit2", "in.wav", "out.wav", "-cfg"};
    ArgumentList words;
    const ArgumentsResult r = expand_arguments(4, argv, words);
    // Here the outcome is in usage instead, and the assertion must stop the test before cause is
    // read from an empty value.
    ASSERT_TRUE(r.usage);
    EXPECT_EQ(r.usage->cause, "-cfg: the name of the configuration file is missing.");
}
