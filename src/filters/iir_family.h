// The IIR families: the Butterworth filter, and the emphasis, low and high shelving and peaking
// equalisers, with their options, setup rules, report sections and stages. The designs live in
// iir and iir_eq.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "filters/iir.h"

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kIirFamily;
extern const StageFamily kIirEqFamily;

// Report of the Butterworth filter; refuses a frequency at or above half the input rate. A
// band-pass given high edge first is the same band: the report and the design take the edges
// in rising order, and the report says that they were swapped.
Status report_iir(const Config& c);
// Report lines of emphasis, low and high shelving and the peaking equaliser; refuses a
// frequency at or above half the input rate (the given one, and a peaking band's shelf corner),
// and a peaking Q of 0 or less.
Status report_iir_eq(const Config& c);

// The designs the settings ask for, as the stages make them (order 0 when off).
IirDesign iir_butterworth_design(const Config& c);
IirDesign iir_emphasis_design(const Config& c);
IirDesign iir_low_shelf_design(const Config& c);
IirDesign iir_high_shelf_design(const Config& c);
IirDesign iir_peak_design(const Config& c);

// The Butterworth filter on every output channel.
class ButterworthStage final : public Stage {
public:
    explicit ButterworthStage(IirFilter filter) : filter_(std::move(filter)) {}
    void reset() override { filter_.reset(); }
    void process(Block& b) override;
    const IirFilter& filter() const { return filter_; }

private:
    IirFilter filter_;
};

// On every output channel: emphasis, low shelf, high shelf and peaking equaliser in this order,
// each only when it is on.
class IirEqStage final : public Stage {
public:
    enum Part { kEmphasis, kLowShelf, kHighShelf, kPeak, kParts };
    // The filters of the parts, in the order above; a part whose filter has order 0 is off.
    explicit IirEqStage(std::array<IirFilter, kParts> parts) : parts_(std::move(parts)) {}
    void reset() override;
    void process(Block& b) override;
    // The filter of a part; null when the part is off.
    const IirFilter* part(Part p) const;

private:
    std::array<IirFilter, kParts> parts_;
};
