// Linear-phase FIR design: windowed sinc with a Kaiser window.
#pragma once

#include <cstdint>
#include <vector>

// Filter type codes shared by the FIR and IIR stages.
enum : uint32_t {
    kFilterOff = 0,
    kFilterLowPass = 1,
    kFilterHighPass = 2,
    kFilterBandPass = 3,
    kFilterBandStop = 4,
};

// Zeroth-order modified Bessel function of the first kind, 19-term series.
double bessel_i0(double x);

// Kaiser window parameter for a stop-band attenuation given as a negative dB value.
double kaiser_beta(double atten_db);

// Fills coef[0] .. coef[length - 1] with the windowed ideal response of `type`
// (1 low-pass, 2 high-pass, 3 band-pass, 4 band-stop) at sampling rate `rate`.
// f1 is the cut-off or the lower band edge, f2 the upper band edge (types 3 and 4).
// The pass-band gain is not normalised. For an even length the last coefficient is
// outside the symmetric design and is set to 0; an unknown type gives all zeros.
void fir_design(uint32_t type, double* coef, uint32_t length, double rate, double atten_db, uint32_t f1, uint32_t f2);
// fir_design into a new array of `length` taps.
std::vector<double> fir_design_taps(uint32_t type, uint32_t length, double rate, double atten_db, uint32_t f1,
                                    uint32_t f2);
