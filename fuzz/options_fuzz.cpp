// Fuzz harness: a command line from option parsing through the setup phase and its settings
// report to the start of the stage chain and one block through it. The input is the command
// line's words, one per line; the harness puts the program name in front.
//
// The run stays inside the harness's working folder: a "/" in a word becomes "_", so names
// are plain names there (an input given as its own output is renamed to its backup name, as
// the program does). "-fmap" and "-outfile_fm" are left out: their argument is a descriptor
// of the process, which the reader closes; the mapping readers have their own harness. A word
// reaches the program as a C string, so it ends at its first NUL byte, and is left out or kept
// as what the program sees. Descriptor kWatchedFd stands for the descriptors the fuzzer keeps
// (its log): a run that closes it fails. The folder holds a few files for the words to name:
// in.wav, in48.wav, mono8.wav, cfg.txt, names.txt.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/arguments.h"
#include "stage/settings.h"
#include "run/setup.h"
#include "fuzz_support.h"
#include "run/chain.h"
#include "run/run_state.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr size_t kBlockFrames = 1024;
constexpr int kMaxDrains = 8;
constexpr int kWatchedFd = 99;

void prepare_folder()
{
    static const std::string in_wav = fuzz_wave_file(2, 44100, 16, 4410);
    static const std::string in48_wav = fuzz_wave_file(2, 48000, 16, 4800);
    static const std::string mono8_wav = fuzz_wave_file(1, 8000, 8, 800);
    fuzz_enter_work_folder();
    fuzz_restore_file("in.wav", in_wav);
    fuzz_restore_file("in48.wav", in48_wav);
    fuzz_restore_file("mono8.wav", mono8_wav);
    fuzz_restore_file("cfg.txt", "# settings\n-vol 0.5\n  -iir_lpf 1000\n\n-bit24\n");
    fuzz_restore_file("names.txt", "first.wav\n  second.wav  \n\nthird.wav\n");
    char cwd[4096];
    g_run_state.work_prefix = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string();
    if (::fcntl(kWatchedFd, F_GETFD) == -1)
        fuzz_check(::dup2(0, kWatchedFd) == kWatchedFd, "a watched descriptor");
}

std::vector<std::string> command_words(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"tonekit2"};
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            word.resize(std::strlen(word.c_str()));  // the C string the program receives
            if (word != "-fmap" && word != "-outfile_fm")
                words.push_back(word);
            word.clear();
        } else {
            word += data[i] == '/' ? '_' : static_cast<char>(data[i]);
        }
    }
    return words;
}

// The first block: a ramp within the input's full scale on every channel.
void run_one_block(Chain& chain, const Config& c)
{
    ChannelBuffers buf, spare;
    const int channels = static_cast<int>(std::max(c.input.channels, c.output.channels));
    buf.allocate(2 * kBlockFrames, channels);
    spare.allocate(2 * kBlockFrames, channels);
    for (int ch = 0; ch < buf.channels(); ++ch)
        for (size_t i = 0; i < kBlockFrames; ++i)
            buf.ch(ch)[i] = static_cast<double>((i * 97u + static_cast<size_t>(ch) * 31u) % 200u) - 100.0;
    chain.reset();
    BlockContext ctx;
    ctx.remaining = static_cast<uint64_t>(kBlockFrames) * c.input.block_align;
    Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = kBlockFrames};
    chain.process(b, nullptr);
    for (int i = 0; i < kMaxDrains && chain.drain(buf, spare, ctx) > 0; ++i) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    prepare_folder();
    std::vector<std::string> words = command_words(data, size);
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);

    auto c = std::make_unique<Config>();
    const ArgumentsResult parsed = parse_arguments(static_cast<int>(words.size()), argv.data(), *c);
    if (parsed.usage)
        fuzz_check(parsed.status.ok(), "a usage error is no other failure");
    if (parsed.ok() && setup_phase(*c) && !c->run.info) {
        Chain chain(*c);
        const Status built = chain.build(kBlockFrames);
        if (built)
            run_one_block(chain, *c);
        else
            fuzz_check(!built.message().empty(), "a failed chain start names its reason");
    }
    fuzz_check(::fcntl(kWatchedFd, F_GETFD) != -1, "the command line closes no descriptor it did not open");
    if (c->input_fd > 2)
        ::close(c->input_fd);
    return 0;
}
