// Order of the stage report. Each stage adds its section in its slot:
// first, without blank lines: manual DC offset, phase inversion, output shift, emphasis,
// low shelving, high shelving, peaking equaliser, automatic DC offset, output-name list,
// head and tail space, dither, LR mixing; then sections that begin with an empty line:
// file mixing, compressor, subband noise gate, adaptive filter, FIR band filter,
// FIR equaliser, the odd-length check of the FIR filters, IIR filter, resampler,
// sine synthesis, detection of silence, splitting, fades.
#include "config/report.h"

#include "filters/fir_options.h"

namespace {

const ReportSection kSections[] = {
    nullptr,
    // FIR band filter, FIR equaliser, odd-length check of both
    report_fir_filter,
    report_fir_eq,
    check_fir_lengths,
};

}  // namespace

bool print_stage_report(Config& c)
{
    for (ReportSection section : kSections)
        if (section && !section(c))
            return false;
    return true;
}
