// Order of the stage report. Each stage adds its section in its slot:
// first, without blank lines: manual DC offset, phase inversion, output shift, emphasis,
// low shelving, high shelving, peaking equaliser, automatic DC offset, output-name list,
// head and tail space, dither, LR mixing; then sections that begin with an empty line:
// file mixing, compressor, subband noise gate, adaptive filter, FIR band filter,
// FIR equaliser, the odd-length check of the FIR filters, IIR filter, resampler,
// sine synthesis, detection of silence, splitting, fades.
#include "config/report.h"

#include "dynamics/level_options.h"
#include "filters/fir_options.h"

namespace {

const ReportSection kSections[] = {
    report_dc_offset,
    report_phase_inversion,
    report_shift,
    // emphasis, low shelving, high shelving, peaking equaliser
    report_auto_dc_offset,
    // output-name list
    report_space,
    // dither
    report_lr_mix,
    // file mixing, compressor, subband noise gate, adaptive filter
    report_fir_filter,
    report_fir_eq,
    check_fir_lengths,
    // IIR filter, resampler
    report_sine,
    // detection of silence, splitting
    report_fades,
    nullptr,
};

}  // namespace

bool print_stage_report(Config& c)
{
    for (ReportSection section : kSections)
        if (section && !section(c))
            return false;
    return true;
}
