// Words from configuration files and file mappings, and output names from a mapping.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

using namespace tk;

namespace {

std::string stereo_seconds(unsigned seconds)
{
    return make_wav(2, 1000, 16, 1, std::string(seconds * 4000, '\x01'));
}

}  // namespace

TEST(ArgumentSources, ConfigFileWithCrLfCommentsAndQuotedNames)
{
    TempDir d;
    write_file(d.file("in file.wav"), stereo_seconds(1));
    write_file(d.file("a.cfg"), "# settings\r\n-bit24\r\n\r\n  -silent\r\n\"in file.wav\" \"out file.wav\"\r\n");
    auto r = run_tonekit({"-cfg", "a.cfg"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("out file.wav")).size(), 44u + 6000u);
}

TEST(ArgumentSources, ConfigFileNextToTheProgramIsFound)
{
    TempDir bin, work;
    const std::string program = bin.file("tonekit2");
    std::filesystem::copy_file(binary_path(), program);
    ::chmod(program.c_str(), 0755);
    write_file(bin.file("beside.cfg"), "-bit24\n");
    write_file(work.file("in.wav"), stereo_seconds(1));
    RunSpec job;
    job.binary = program;
    job.cwd = work.path;
    job.args = {"-silent", "-cfg", "some/where/beside.cfg", "in.wav", "out.wav"};
    auto r = run_tonekit(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work.file("out.wav")).size(), 44u + 6000u);

    job.args = {"-cfg", "absent.cfg", "in.wav", "out.wav"};
    r = run_tonekit(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not open '" + bin.path + "/absent.cfg'\nFatal error.\n"), std::string::npos) << r.err;
}

TEST(ArgumentSources, MappingTextAndNameListFromInheritedMemory)
{
    TempDir d;
    write_file(d.file("in.wav"), stereo_seconds(3));
    const int names = memfd_with("one.wav\ntwo.wav\n");
    const int args = memfd_with("-silent # quiet\n-split 1 -outfile_fm " + std::to_string(names) + "\nin.wav out.wav");
    auto r = run_tonekit({"-fmap", std::to_string(args)}, d.path);
    ::close(names);
    ::close(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("outfile: file mapping\n"), std::string::npos) << r.err;
    for (const char* name : {"one.wav", "two.wav", "out-002.wav"})
        EXPECT_EQ(read_file(d.file(name)).size(), 44u + 4000u) << name;
}

TEST(ArgumentSources, FailureTexts)
{
    TempDir d;
    write_file(d.file("in.wav"), stereo_seconds(1));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"in.wav", "out.wav", "-fmap"}, "\nCould no find handle of file mapping\nFatal error.\n"},
        {{"-fmap", "in.wav", "out.wav", "977"}, "\nCould not map MappedView (977)\nFatal error.\n"},
        {{"-outfile_fm", "978", "-split", "1", "in.wav", "out.wav"}, "Failed in MapViewOfFileEx (handle = 978)\nFatal error.\n"},
        {{"-outfile", "missing.txt", "in.wav", "out.wav"}, "Could not open '" + std::filesystem::path(binary_path()).parent_path().string() + "/missing.txt'\nFatal error.\n"},
    };
    for (const auto& k : cases) {
        auto r = run_tonekit(k.args, d.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    }
    auto r = run_tonekit({"in.wav", "out.wav", "-cfg"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, read_file(source_path("tests/data/usage.txt")));
    EXPECT_FALSE(file_exists(d.file("out.wav")));
}

// A folder once read as an empty file, a read error as the end of the file, and /dev/zero was
// read into memory up to 4 GB as one line: each now fails at once, before anything is written.
TEST(ArgumentSources, SourcesThatCannotBeReadFailTheRun)
{
    TempDir d;
    write_file(d.file("in.wav"), stereo_seconds(1));
    ASSERT_EQ(::mkdir(d.file("folder").c_str(), 0755), 0);
    write_file(d.file("open.cfg"), "-silent\n-udef1 \"My Title\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-cfg", "folder", "in.wav", "out.wav"}, "Could not read 'folder': Is a directory\nFatal error.\n"},
        {{"-split", "1", "-outfile", "folder", "in.wav", "out.wav"},
         "Could not read 'folder': Is a directory\nFatal error.\n"},
        {{"-cfg", "/dev/zero", "in.wav", "out.wav"},
         "\nLine 1 of configuration file '/dev/zero' is longer than 4095 characters.\nFatal error.\n"},
        {{"-split", "1", "-outfile", "/dev/zero", "in.wav", "out.wav"},
         "\nLine 1 of the name list '/dev/zero' is longer than 4095 characters.\nFatal error.\n"},
        {{"-cfg", "open.cfg", "in.wav", "out.wav"},
         "\nLine 2 of configuration file 'open.cfg' opens a quote that it does not close.\nFatal error.\n"},
    };
    for (const auto& k : cases) {
        auto r = run_tonekit(k.args, d.path);
        EXPECT_EQ(r.status, 1) << k.args[1];
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(d.file("out.wav")));
        EXPECT_FALSE(file_exists(d.file("out-000.wav")));
    }
}

// An output name that is one of the run's own files (a "-cfg" file, the "-outfile" list, an
// earlier output of the run) was overwritten and the run ended with status 0. The names known
// before the run are refused before anything is written, also a numbered file that meets a
// listed one.
TEST(ArgumentSources, OutputsThatWouldReplaceTheRunsOwnFilesAreRefused)
{
    struct Case {
        const char* what;
        std::string names;  // the -outfile list, or the mapping's text for "-outfile_fm"
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"listed twice", "x.wav\nx.wav\n", {"-split", "1", "-outfile", "names.txt", "in.wav", "out.wav"},
         "\nThe output file 'x.wav' would replace an earlier output of this run.\n"},
        {"listed twice in a mapping", "y.wav\n./y.wav", {"-split", "1", "-outfile_fm", "@", "in.wav", "out.wav"},
         "\nThe output file './y.wav' would replace an earlier output of this run.\n"},
        {"the list in itself", "x.wav\nnames.txt\n", {"-split", "1", "-outfile", "names.txt", "in.wav", "out.wav"},
         "\nThe output file 'names.txt' is the name list.\n"},
        {"the list as the output", "x.wav\n", {"-outfile", "names.txt", "in.wav", "names.txt"},
         "\nThe output file 'names.txt' is the name list.\n"},
        {"the configuration file", "", {"-cfg", "opts.cfg", "in.wav", "./opts.cfg"},
         "\nThe output file './opts.cfg' is the configuration file.\n"},
        {"a listed configuration file", "x.wav\nopts.cfg\n",
         {"-cfg", "opts.cfg", "-split", "1", "-outfile", "names.txt", "in.wav", "out.wav"},
         "\nThe output file 'opts.cfg' is the configuration file.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir d;
        write_file(d.file("in.wav"), stereo_seconds(3));
        write_file(d.file("names.txt"), k.names);
        write_file(d.file("opts.cfg"), "-silent\n");
        const int fd = memfd_with(k.names);
        std::vector<std::string> args = k.args;
        for (std::string& a : args)
            if (a == "@")
                a = std::to_string(fd);
        auto r = run_tonekit(args, d.path);
        ::close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message + "Fatal error.\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(d.file("names.txt")), k.names);
        EXPECT_EQ(read_file(d.file("opts.cfg")), "-silent\n");
        for (const char* out : {"x.wav", "y.wav", "out.wav", "out-000.wav"})
            EXPECT_FALSE(file_exists(d.file(out))) << out;
    }

    TempDir d;
    write_file(d.file("in.wav"), stereo_seconds(3));
    write_file(d.file("names.txt"), "out-001.wav\n");
    auto r = run_tonekit({"-silent", "-split", "1", "-outfile", "names.txt", "in.wav", "out.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nThe output file 'out-001.wav' would replace an earlier output of this run.\n"),
              std::string::npos)
        << r.err;
    // found before any file was written
    EXPECT_FALSE(file_exists(d.file("out-001.wav")));
}
