// The report order of the stage families: a new family goes into its slot when it has options,
// a setup rule or report lines. (The processing order is the chain's, in chain.cpp.)
#include "config/general_options.h"
#include "dynamics/channel_select_family.h"
#include "dynamics/compressor_family.h"
#include "dynamics/dither_family.h"
#include "dynamics/downmix_family.h"
#include "dynamics/level_family.h"
#include "dynamics/mixfile_family.h"
#include "dynamics/normaliser_family.h"
#include "dynamics/nosound_family.h"
#include "dynamics/subband_gate_family.h"
#include "filters/adaptive_filter_family.h"
#include "filters/characteristics_family.h"
#include "filters/fir_family.h"
#include "filters/iir_family.h"
#include "filters/rate_family.h"
#include "filters/resampler_family.h"
#include "io/child_family.h"
#include "io/io_options.h"
#include "pictures/pictures_family.h"
#include "run/cut_split_family.h"
#include "stage/stage_family.h"

namespace {

// Setup rules run in this order, then the report sections print in this order.
const StageFamily* const kReportOrder[] = {
    // options without a stage; their report lines are printed by the setup phase
    &kGeneralOptions,
    &kIoOptions,
    &kChildFamily,    // child processes and command templates (-pipeout, -pipebuf, -exec, -udef1 ...)
    &kCuttingFamily,  // -cut, -cutm, -cuttail, -cutb, -cutmb

    // lines among the general settings (no section of their own)
    &kVolumeFamily,
    &kBalanceFamily,

    // the first sections, without blank lines between them
    &kChannelSelectFamily,
    &kDcOffsetFamily,
    &kPhaseInversionFamily,
    &kShiftFamily,
    &kIirEqFamily,  // emphasis, low and high shelving, peaking equaliser
    &kAutoDcOffsetFamily,
    &kOutputListFamily,  // -outfile, -outfile_fm
    &kSpaceFamily,
    &kDitherFamily,  // switched off for 24 bits and more
    &kLrMixFamily,
    &kDownmixFamily,

    // sections that begin with an empty line
    &kMixfileFamily,
    &kCompressorFamily,  // compressor and limiter
    &kSubbandGateFamily,
    &kAdpFamily,  // adaptive filter, with its odd-length check
    &kFirFamily,  // band filter, equaliser, the odd-length check of both
    &kIirFamily,  // IIR filter
    &kResamplerFamily,
    &kRateFamily,  // -rate
    &kSineFamily,
    &kNosoundFamily,  // detection of silence with its FIR filter (switches the normaliser off)
    &kSplittingFamily,  // no report line
    &kFadeFamily,
    &kPicturesFamily,  // -spectrogram, -chrplot

    // no report section
    &kNormaliserFamily,  // normalisers (their lines come from the block loop)
    &kCharacteristicsFamily,  // characteristics files (-firchr, -iirchr, -rsmpchr, -adpchr)
};

}  // namespace

std::span<const StageFamily* const> report_order()
{
    return kReportOrder;
}
