// What OUT may be, and what convert refuses before it touches OUT. Each case sets up the real
// thing: device nodes made with mknod (as root), FIFOs, links, pipes, signals, resource limits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cli/commands.h"
#include "cli_fixture.h"
#include "test_support.h"

namespace sonvaro {
namespace {

namespace fs = std::filesystem;
using test::Result;
using test::shellQuote;
using test::slurp;

const std::string kScore = "[p:1]\n1155665 4433221\n";

struct stat statOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st;
}

class CliOutputTest : public test::CliTest {
protected:
    void SetUp() override {
        test::writeBytes(path("score.txt"), kScore);
        test::writeBytes(path("out.mid"), "previous");
        const Result made = shell("{cli} convert {dir}score.txt {dir}expected.mid");
        ASSERT_EQ(made.status, 0) << made.err;
        expected_ = slurp(path("expected.mid"));
        ASSERT_GT(expected_.size(), 14u);
    }

    // Temporary files the converter would have left beside OUT.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                found.push_back(name);
            }
        }
        return found;
    }

    std::string expected_;
};

// ---- What OUT is ----------------------------------------------------------------------------

struct OutCase {
    const char* name;
    bool needsRoot;
    std::function<void(const fs::path& dir)> setUp;  // out.mid already holds "previous"
    std::string line;                                // the shell line, see CliTest::shell
    int status;
    std::string err;  // a part of standard error ("" = empty)
    // Checks what is there afterwards; `expected` is the converted file.
    std::function<void(const fs::path& dir, const std::string& expected, const Result& result)> check;
    friend void PrintTo(const OutCase& c, std::ostream* os) { *os << c.name; }
};

class CliOutKindTest : public CliOutputTest, public ::testing::WithParamInterface<OutCase> {};

TEST_P(CliOutKindTest, OnlyARegularFileIsReplaced) {
    const OutCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    if (c.needsRoot) {
        // Device nodes need the right to make them and a folder whose mount lets them work.
        const fs::path probe = dir_ / "probe";
        if (::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
        }
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CLOEXEC);
        fs::remove(probe);
        if (fd < 0) {
            GTEST_SKIP() << "device nodes do not work in this folder: " << std::strerror(errno);
        }
        ::close(fd);
    }
    c.setUp(dir_.path());
    const Result r = shell(c.line);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    c.check(dir_.path(), expected_, r);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

void makeNode(const fs::path& file, mode_t type, unsigned major, unsigned minor) {
    fs::remove(file);
    ASSERT_EQ(::mknod(file.c_str(), type | 0666, makedev(major, minor)), 0) << std::strerror(errno);
}

void expectCharDevice(const fs::path& file, unsigned major, unsigned minor) {
    const struct stat st = statOf(file);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << file << " is no longer a device";
    EXPECT_EQ(st.st_rdev, makedev(major, minor));
}

void expectModeAndContent(const fs::path& file, mode_t mode, const std::string& content) {
    const struct stat st = statOf(file);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(slurp(file), content);
}

const std::string kConvertToOut = "{cli} convert {dir}score.txt {dir}out.mid";
// play --wav renders the converted file; the plug-in's trace line is on standard error.
const std::string kPlayToWav = "{cli} play {dir}expected.mid --wav {dir}out.wav";
const std::string kTrace = "HandleMethodCall\n";

// A WAV file whose header tells its own length (data and RIFF sizes) and that sox, a reader this
// program did not write, reads as more than a second of audio.
void expectWholeWav(const fs::path& file) {
    const std::string bytes = slurp(file);
    ASSERT_GT(bytes.size(), 44u) << file;
    const auto little = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(little(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(little(40), bytes.size() - 44);
    const std::string seconds = (file.parent_path() / "seconds").string();
    ASSERT_EQ(test::runCommand("sox --i -D " + shellQuote(file.string()) + " >" + shellQuote(seconds)), 0);
    EXPECT_GT(std::stod(slurp(seconds)), 1.0);
    fs::remove(seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliOutKindTest,
    ::testing::Values(
        // A socket cannot be opened as a file (ENXIO): refused, never replaced, as docs/cli.md says.
        OutCase{"SocketRefused", false,
                [](const fs::path& d) {
                    fs::remove(d / "out.mid");
                    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    const std::string name = (d / "out.mid").string();
                    ASSERT_LT(name.size(), sizeof address.sun_path);
                    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
                    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                    ASSERT_EQ(::listen(listening, 1), 0);  // left open: the socket lives while the test runs
                },
                kConvertToOut, 1, "cannot write " /* the path */,
                [](const fs::path& d, const std::string&, const Result& result) {
                    EXPECT_NE(result.err.find(": No such device or address\n"), std::string::npos)
                        << result.err;
                    EXPECT_EQ(fs::status(d / "out.mid").type(), fs::file_type::socket);
                }},
        OutCase{"PrivateFileKeepsItsMode", false,
                [](const fs::path& d) { fs::permissions(d / "out.mid", fs::perms(0600)); }, kConvertToOut, 0,
                "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    expectModeAndContent(d / "out.mid", 0600, expected);
                }},
        OutCase{"GroupFileKeepsItsMode", false,
                [](const fs::path& d) { fs::permissions(d / "out.mid", fs::perms(0640)); }, kConvertToOut, 0,
                "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    expectModeAndContent(d / "out.mid", 0640, expected);
                }},
        OutCase{"OwnerAndGroupKept", true,
                [](const fs::path& d) {
                    ASSERT_EQ(::chown((d / "out.mid").c_str(), 65534, 65534), 0);
                    fs::permissions(d / "out.mid", fs::perms(0604));
                },
                kConvertToOut, 0, "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    const struct stat st = statOf(d / "out.mid");
                    EXPECT_EQ(st.st_uid, 65534u);
                    EXPECT_EQ(st.st_gid, 65534u);
                    expectModeAndContent(d / "out.mid", 0604, expected);
                }},
        OutCase{"LinkFollowedAndKept", false,
                [](const fs::path& d) {
                    fs::create_directory(d / "real");
                    fs::rename(d / "out.mid", d / "real" / "song.mid");
                    fs::permissions(d / "real" / "song.mid", fs::perms(0640));
                    fs::create_symlink("real/song.mid", d / "out.mid");
                },
                kConvertToOut, 0, "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    ASSERT_TRUE(fs::is_symlink(d / "out.mid"));
                    EXPECT_EQ(fs::read_symlink(d / "out.mid"), "real/song.mid");
                    expectModeAndContent(d / "real" / "song.mid", 0640, expected);
                    EXPECT_EQ(std::distance(fs::directory_iterator(d / "real"), fs::directory_iterator()), 1);
                }},
        OutCase{"ChainOfLinksToAMissingFile", false,
                [](const fs::path& d) {
                    fs::remove(d / "out.mid");
                    fs::create_directory(d / "real");
                    fs::create_symlink("hop.mid", d / "out.mid");
                    fs::create_symlink(d / "real" / "new.mid", d / "hop.mid");
                },
                kConvertToOut, 0, "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    EXPECT_TRUE(fs::is_symlink(d / "out.mid"));
                    EXPECT_TRUE(fs::is_symlink(d / "hop.mid"));
                    EXPECT_EQ(slurp(d / "real" / "new.mid"), expected);
                }},
        OutCase{"HardLinkedFileReplacedOtherNameKeepsOld", false,
                [](const fs::path& d) { fs::create_hard_link(d / "out.mid", d / "other.mid"); },
                kConvertToOut, 0, "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    EXPECT_EQ(slurp(d / "out.mid"), expected);
                    EXPECT_EQ(slurp(d / "other.mid"), "previous");
                }},
        OutCase{"NullDeviceWrittenThrough", true,
                [](const fs::path& d) { makeNode(d / "out.mid", S_IFCHR, 1, 3); }, kConvertToOut, 0, "",
                [](const fs::path& d, const std::string&, const Result&) {
                    expectCharDevice(d / "out.mid", 1, 3);
                }},
        OutCase{"FullDeviceFailsAndStays", true,
                [](const fs::path& d) { makeNode(d / "out.mid", S_IFCHR, 1, 7); }, kConvertToOut, 1,
                "No space left on device",
                [](const fs::path& d, const std::string&, const Result&) {
                    expectCharDevice(d / "out.mid", 1, 7);
                }},
        OutCase{"FifoWrittenThrough", false,
                [](const fs::path& d) {
                    fs::remove(d / "out.mid");
                    ASSERT_EQ(::mkfifo((d / "out.mid").c_str(), 0600), 0);
                },
                "cat {dir}out.mid >{dir}received & " + kConvertToOut + "; status=$?; wait; exit $status", 0,
                "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    EXPECT_EQ(fs::symlink_status(d / "out.mid").type(), fs::file_type::fifo);
                    EXPECT_EQ(slurp(d / "received"), expected);
                }},
        OutCase{"DashIsStandardOutput", false, [](const fs::path&) {},
                "cd {dir} && {cli} convert score.txt -", 0, "",
                [](const fs::path& d, const std::string& expected, const Result& r) {
                    EXPECT_EQ(r.out, expected);
                    EXPECT_FALSE(fs::exists(d / "-"));
                }},
        OutCase{"DashIntoAPipe", false, [](const fs::path&) {},
                "{cli} convert {dir}score.txt - | cat >{dir}received", 0, "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    EXPECT_EQ(slurp(d / "received"), expected);
                }},
        OutCase{"LinkToStandardOutputPipe", false,
                [](const fs::path& d) {
                    fs::remove(d / "out.mid");
                    fs::create_symlink("/proc/self/fd/1", d / "out.mid");
                },
                kConvertToOut + " | cat >{dir}received", 0, "",
                [](const fs::path& d, const std::string& expected, const Result&) {
                    EXPECT_TRUE(fs::is_symlink(d / "out.mid"));
                    EXPECT_EQ(slurp(d / "received"), expected);
                }},
        // play --wav through the same OutputFile, its header's sizes computed before the render
        // where it cannot be gone back over.
        OutCase{"PlayWavToAFifo", false,
                [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "out.wav").c_str(), 0600), 0); },
                "cat {dir}out.wav >{dir}received & " + kPlayToWav + "; status=$?; wait; exit $status", 0,
                kTrace,
                [](const fs::path& d, const std::string&, const Result&) {
                    EXPECT_EQ(fs::symlink_status(d / "out.wav").type(), fs::file_type::fifo);
                    expectWholeWav(d / "received");
                }},
        OutCase{"PlayWavDashIntoAPipe", false, [](const fs::path&) {},
                "({cli} play {dir}expected.mid --wav -; echo $? >{dir}played) | cat >{dir}received", 0,
                kTrace,
                [](const fs::path& d, const std::string&, const Result& r) {
                    EXPECT_EQ(slurp(d / "played"), "0\n");
                    EXPECT_EQ(r.out, "");
                    expectWholeWav(d / "received");
                    EXPECT_FALSE(fs::exists(d / "-"));
                }},
        // /dev/stdout names the same pipe: not standard error, which carries the trace meanwhile.
        OutCase{"PlayWavDevStdoutIntoAPipe", false, [](const fs::path&) {},
                "({cli} play {dir}expected.mid --wav /dev/stdout; echo $? >{dir}played) | cat >{dir}received",
                0, kTrace,
                [](const fs::path& d, const std::string&, const Result& r) {
                    EXPECT_EQ(slurp(d / "played"), "0\n");
                    EXPECT_EQ(r.err.find("RIFF"), std::string::npos);
                    expectWholeWav(d / "received");
                }},
        OutCase{"PlayWavDashIntoAFile", false, [](const fs::path&) {},
                "{cli} play {dir}expected.mid --wav - >{dir}received", 0, kTrace,
                [](const fs::path& d, const std::string&, const Result&) { expectWholeWav(d / "received"); }},
        OutCase{"PlayWavDashToAFullDevice", false, [](const fs::path&) {},
                "{cli} play {dir}expected.mid --wav - >/dev/full", 1,
                "sonvaro-cli play: cannot write <stdout>: No space left on device\n",
                [](const fs::path&, const std::string&, const Result&) {}},
        OutCase{"PlayWavToTheFullDevice", true,
                [](const fs::path& d) { makeNode(d / "out.wav", S_IFCHR, 1, 7); }, kPlayToWav, 1,
                "No space left on device",
                [](const fs::path& d, const std::string&, const Result&) {
                    expectCharDevice(d / "out.wav", 1, 7);
                }},
        // A file system that fills up during the render: the error says so, and its unfinished file
        // is gone.
        OutCase{"PlayWavToAFullFileSystem", true,
                [](const fs::path& d) {
                    fs::create_directory(d / "small");
                    ASSERT_EQ(::mount("tmpfs", (d / "small").c_str(), "tmpfs", 0, "size=256k"), 0)
                        << std::strerror(errno);
                },
                "{cli} play {dir}expected.mid --wav {dir}small/out.wav", 1, "No space left on device",
                [](const fs::path& d, const std::string&, const Result&) {
                    std::error_code ignored;
                    EXPECT_TRUE(fs::is_empty(d / "small", ignored));
                    EXPECT_EQ(::umount((d / "small").c_str()), 0) << std::strerror(errno);
                    fs::remove(d / "small", ignored);
                }},
        OutCase{"PlayWavToTheNullDevice", true,
                [](const fs::path& d) { makeNode(d / "out.wav", S_IFCHR, 1, 3); }, kPlayToWav, 0, kTrace,
                [](const fs::path& d, const std::string&, const Result&) {
                    expectCharDevice(d / "out.wav", 1, 3);
                }},
        OutCase{"FolderRefused", false,
                [](const fs::path& d) {
                    fs::remove(d / "out.mid");
                    fs::create_directories(d / "out.mid" / "inside");
                },
                kConvertToOut, 1, "Is a directory",
                [](const fs::path& d, const std::string&, const Result&) {
                    EXPECT_TRUE(fs::is_directory(d / "out.mid" / "inside"));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refused before OUT is touched ------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(const fs::path& dir)> setUp;  // score.txt holds the score, out.mid "previous"
    std::string line;
    std::string err;  // a part of standard error
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class CliRefusalTest : public CliOutputTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliRefusalTest, ExitsOneAndChangesNothing) {
    const RefusalCase& c = GetParam();
    c.setUp(dir_.path());
    const Result r = shell(c.line);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(slurp(path("score.txt")), kScore);
    EXPECT_EQ(slurp(path("out.mid")), "previous");
    EXPECT_EQ(slurp(path("expected.mid")), expected_);  // the MIDI file play was given
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

void nothing(const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    SameFile, CliRefusalTest,
    ::testing::Values(
        RefusalCase{"SameName", nothing, "{cli} convert {dir}score.txt {dir}score.txt",
                    "is the same file as"},
        RefusalCase{"OtherSpelling", [](const fs::path& d) { fs::create_directory(d / "sub"); },
                    "cd {dir}sub && {cli} convert ../score.txt {dir}sub/.././score.txt",
                    "is the same file as"},
        RefusalCase{"LinkToTheScore",
                    [](const fs::path& d) { fs::create_symlink("score.txt", d / "link.mid"); },
                    "{cli} convert {dir}score.txt {dir}link.mid", "is the same file as"},
        RefusalCase{"HardLinkToTheScore",
                    [](const fs::path& d) { fs::create_hard_link(d / "score.txt", d / "hard.mid"); },
                    "{cli} convert {dir}score.txt {dir}hard.mid", "is the same file as"},
        RefusalCase{"ScoreOnStandardInput", nothing, "{cli} convert - {dir}score.txt <{dir}score.txt",
                    "is the same file as"},
        RefusalCase{"StandardOutputIsTheScore", nothing, "{cli} convert {dir}score.txt - >>{dir}score.txt",
                    "is the same file as"},
        RefusalCase{"TypesetOverTheScore", nothing, "{cli} typeset {dir}score.txt {dir}score.txt",
                    "is the same file as"},
        // play --wav: the same check, before the player is even loaded.
        RefusalCase{"PlayWavOverItsInput", nothing, "{cli} play {dir}expected.mid --wav {dir}expected.mid",
                    "is the same file as " /* the MIDI file */},
        RefusalCase{"PlayWavOverALinkToItsInput",
                    [](const fs::path& d) { fs::create_symlink("expected.mid", d / "link.wav"); },
                    "{cli} play {dir}expected.mid --wav {dir}link.wav",
                    "; the MIDI file would be overwritten, nothing was written"},
        RefusalCase{"PlayWavOverAHardLinkToItsInput",
                    [](const fs::path& d) { fs::create_hard_link(d / "expected.mid", d / "hard.wav"); },
                    "{cli} play {dir}expected.mid --wav {dir}hard.wav",
                    "; the MIDI file would be overwritten, nothing was written"}),
    [](const auto& info) { return std::string(info.param.name); });

// The log goes to standard output during the conversion; when it cannot be written the exit
// status is 1, and OUT must not have been replaced by then.
INSTANTIATE_TEST_SUITE_P(
    Log, CliRefusalTest,
    ::testing::Values(RefusalCase{"LogToAFullDevice", nothing,
                                  "{cli} convert {dir}score.txt {dir}out.mid --log >/dev/full",
                                  "cannot write the log"},
                      RefusalCase{"LogToAClosedOutput", nothing,
                                  "{cli} convert {dir}score.txt {dir}out.mid --log >&-",
                                  "cannot write the log"},
                      RefusalCase{"LogAndDashBothOnStandardOutput", nothing,
                                  "{cli} convert {dir}score.txt - --log", "both write to standard output"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Input, CliRefusalTest,
    ::testing::Values(RefusalCase{"EndlessInput", nothing, "{cli} convert /dev/zero {dir}out.mid",
                                  "/dev/zero is larger than 100000000 bytes"},
                      RefusalCase{"EndlessPipe", nothing, "yes 1 | {cli} convert - {dir}out.mid",
                                  "<stdin> is larger than 100000000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader of standard output that stops reading early (`head`): every command says it could not
// write, exit 1, instead of dying by SIGPIPE without a word. What it made is far more than a pipe
// holds, so the reader is gone before the last write.
void bigScore(const fs::path& d) { test::writeBytes(d / "big.txt", std::string(200'000, '1')); }
const std::string kIntoHead = "; echo $? >{dir}status; } | head -c 10 >/dev/null; exit $(cat {dir}status)";

INSTANTIATE_TEST_SUITE_P(
    ReaderGoneAway, CliRefusalTest,
    ::testing::Values(RefusalCase{"Convert", bigScore, "{ {cli} convert {dir}big.txt -" + kIntoHead,
                                  "sonvaro-cli convert: cannot write <stdout>: Broken pipe"},
                      RefusalCase{"Export", bigScore, "{ {cli} export {dir}big.txt -" + kIntoHead,
                                  "sonvaro-cli export: cannot write <stdout>: Broken pipe"},
                      RefusalCase{"Typeset", bigScore, "{ {cli} typeset {dir}big.txt -" + kIntoHead,
                                  "sonvaro-cli typeset: cannot write <stdout>: Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliOutputTest, ReadsNoMoreThanOneByteBeyondTheLimit) {
    // Standard input is a file shared with the shell: what the converter leaves unread, the
    // next command reads. A sparse file costs no disk.
    { std::ofstream(path("big.txt")); }
    fs::resize_file(path("big.txt"), cli::kMaxScoreBytes + 1000);
    const Result r = shell("{ {cli} convert - {dir}out.mid; echo \"status $?\"; wc -c; } <{dir}big.txt");
    EXPECT_EQ(r.out, "status 1\n999\n");
    EXPECT_NE(r.err.find("<stdin> is larger than 100000000 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("out.mid")), "previous");
}

TEST_F(CliOutputTest, AllocationFailureSaysOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
#endif
    // 60 MB of address space: enough to start and convert a short score, far too little for ten
    // million characters (their file alone is 90 MB).
    test::writeBytes(path("big.txt"), std::string(10'000'000, '1'));
    const std::string limit = "ulimit -v 60000 && ";
    const Result small = shell(limit + "{cli} convert {dir}score.txt {dir}small.mid");
    ASSERT_EQ(small.status, 0) << small.err;
    const Result r = shell(limit + "{cli} convert {dir}big.txt {dir}out.mid");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sonvaro-cli convert: out of memory\n");
    EXPECT_EQ(slurp(path("out.mid")), "previous");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // typeset says it in the same words.
    const Result typeset = shell(limit + "{cli} typeset {dir}big.txt {dir}out.mid");
    EXPECT_EQ(typeset.status, 1);
    EXPECT_EQ(typeset.err, "sonvaro-cli typeset: out of memory\n");
    EXPECT_EQ(slurp(path("out.mid")), "previous");
}

// ---- Temporary files --------------------------------------------------------------------------

// The longest legal names still convert: the temporary name is cut to fit the folder's limit.
class CliLongNameTest : public CliOutputTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CliLongNameTest, LongestNamesConvert) {
    const std::string& name = GetParam();
    ASSERT_LE(name.size(), 255u);
    test::writeBytes(path(name), "previous");
    const Result r = shell("{cli} convert {dir}score.txt " + shellQuote(path(name)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path(name)), expected_);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Names, CliLongNameTest,
                         ::testing::Values(std::string(236, 'a') + ".mid", std::string(251, 'b') + ".mid",
                                           // 84 three-byte characters: a cut must not split one
                                           [] {
                                               std::string s;
                                               for (int i = 0; i < 83; ++i) s += "\xE9\x9F\xB3";  // 音
                                               return s + ".mid";
                                           }()),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.size()); });

// A real SIGINT, SIGTERM or SIGHUP to a real conversion while it writes: the temporary file goes
// with it. The fsync shim holds the conversion at its flush (before the rename) until a signal
// comes, so the signal always finds the temporary file there, however fast the machine.
class CliSignalTest : public CliOutputTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignalTest, TemporaryFileRemoved) {
    const int signal = GetParam();
    // About 30 MB of MIDI: writing it takes long enough to be caught in the act.
    test::writeBytes(path("big.txt"), std::string(3'000'000, '1'));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE), 0);

    const std::string program = test::cliProgram();
    const std::string big = path("big.txt");
    const std::string out = path("out.mid");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LD_PRELOAD", SONVARO_FSYNC_SHIM, 1);
        ::setenv("SONVARO_SHIM_HOLD_FSYNC", "1", 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        ::execl(program.c_str(), program.c_str(), "convert", big.c_str(), out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for the temporary file to appear, then sends the signal at once.
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                FAIL() << "the conversion ended before writing";
            }
            continue;
        }
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && event->name[0] == '.') {
                ::kill(child, signal);
                sent = true;
                break;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion was not ended by the signal: status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);  // ended by the signal, as before
    EXPECT_EQ(slurp(out), "previous");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A signal that arrives just after play --wav renamed its file into place: the file is complete,
// and the program says so (it once said the file was not written). The fsync shim holds the
// render's thread right after its rename until the signal reaches that thread.
class CliPlaySignalTest : public CliOutputTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliPlaySignalTest, AfterTheRenameTheWavIsToldWritten) {
    const int signal = GetParam();
    const std::string shimLog = path("shim.log");
    const std::string program = test::cliProgram();
    const std::string midi = path("expected.mid");
    const std::string wav = path("out.wav");
    const std::string err = path("err");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errFd < 0 || ::dup2(errFd, STDERR_FILENO) < 0) ::_exit(126);
        ::setenv("LD_PRELOAD", SONVARO_FSYNC_SHIM, 1);
        ::setenv("SONVARO_SHIM_HOLD_RENAME", "1", 1);
        ::setenv("SONVARO_SHIM_LOG", shimLog.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        ::execl(program.c_str(), program.c_str(), "play", midi.c_str(), "--wav", wav.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((log = slurp(shimLog)).find("renamed ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        ASSERT_NE(::waitpid(child, &status, WNOHANG), child) << "ended before its rename: " << slurp(err);
        ::usleep(10'000);
    }
    const auto at = log.find("renamed ");
    ASSERT_NE(at, std::string::npos) << "no rename within a minute";
    const pid_t renamer = static_cast<pid_t>(std::stol(log.substr(at + 8)));
    ASSERT_EQ(::syscall(SYS_tgkill, child, renamer, signal), 0) << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal, not by the program: " << slurp(err);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const std::string said = slurp(err);
    EXPECT_NE(said.find("sonvaro-cli play: interrupted after " + wav + " was written in full\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("not written"), std::string::npos) << said;
    expectWholeWav(wav);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliPlaySignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A temporary file whose absolute path is longer than a path may be (4,096 bytes and more; the
// program was started deep below its working folder and given a relative OUT) still goes with a
// signal. The conversion is held at its flush by the fsync shim until the signal comes.
TEST_F(CliOutputTest, TemporaryFileRemovedOnASignalWhateverItsPathsLength) {
    const std::string segment(200, 'd');
    const std::string shimLog = path("shim.log");
    const std::string program = test::cliProgram();
    const std::string score = path("score.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
        for (int depth = 0; depth < 22; ++depth) {  // 22 x 201 bytes below the test's folder
            if (::mkdir(segment.c_str(), 0700) != 0 || ::chdir(segment.c_str()) != 0) ::_exit(126);
        }
        ::setenv("LD_PRELOAD", SONVARO_FSYNC_SHIM, 1);
        ::setenv("SONVARO_SHIM_HOLD_FSYNC", "1", 1);
        ::setenv("SONVARO_SHIM_LOG", shimLog.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        ::execl(program.c_str(), program.c_str(), "convert", score.c_str(), "out.mid",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Held at the flush: the temporary file exists, whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(shimLog).find("fsync file") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        ASSERT_NE(::waitpid(child, &status, WNOHANG), child) << "ended before its flush: status " << status;
        ::usleep(10'000);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // What is left at the bottom, read folder by folder (the whole path is too long to open).
    EXPECT_GE(dir_.path().native().size() + 22 * (segment.size() + 1) + 1 +
                  std::string(".out.mid.12345678.tmp").size(),
              4096u);
    int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; depth < 22 && folder >= 0; ++depth) {
        const int next = ::openat(folder, segment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    ASSERT_GE(folder, 0);
    DIR* listing = ::fdopendir(folder);
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            left.push_back(entry->d_name);
    }
    ::closedir(listing);
    EXPECT_EQ(left, std::vector<std::string>{}) << "the temporary file stayed";
    // The deep folders go with the test's own folder (the folder remover walks them by name).
    std::error_code ignored;
    fs::remove_all(path(segment), ignored);
}

}  // namespace
}  // namespace sonvaro
