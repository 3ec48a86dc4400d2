// The FIR family: the band filter and the FIR equaliser, with their options, setup rule, report
// section and stage.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "filters/fir_runtime.h"

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kFirFamily;

// Setup rule: band edges in the wrong order are repaired (fir_freq2 raised to fir_freq1).
void derive_fir(Config& c);
// Report of the band filter, then of the equaliser, then the check that both lengths are odd
// (made whether or not the filters are on).
Status report_fir(const Config& c);
Status report_fir_filter(const Config& c);
Status report_fir_eq(const Config& c);
Status check_fir_lengths(const Config& c);
// The lines of one FIR design, from its type name ("LPF", "HPF", "BPF", "BSF"; nothing for
// another type) to its band edges (two for the band types, else one), at input rate `rate`.
void print_fir_design(uint32_t type, uint32_t length, double atten_db, uint32_t f1, uint32_t f2, uint32_t rate);

// The taps the settings ask for (none when the filter is off).
std::vector<double> fir_band_taps(const Config& c);
std::vector<double> fir_eq_taps(const Config& c);

// On every output channel: the band filter, then the equaliser (each only when it is on).
class FirStage final : public Stage {
public:
    FirStage(FirFilter band, FirFilter eq) : band_(std::move(band)), eq_(std::move(eq)) {}
    void reset() override;
    void process(Block& b) override;
    // The filters; null when off.
    const FirFilter* band() const { return band_.length() != 0 ? &band_ : nullptr; }
    const FirFilter* eq() const { return eq_.length() != 0 ? &eq_ : nullptr; }

private:
    FirFilter band_;
    FirFilter eq_;
};

// Makes the family's stage; `block_convolution` as for FirFilter.
Status make_fir_stage(const StageSetup& setup, std::unique_ptr<Stage>& stage, bool block_convolution);
