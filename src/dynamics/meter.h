// Level meters of the output channels: the running peak (progress display, final peak line and
// peak normaliser), the sum of magnitudes (average normaliser) and the sum of squares (RMS
// normaliser).
#pragma once

#include <cstddef>
#include <vector>

class Meter {
public:
    // Meters of `channels` channels, all 0.
    explicit Meter(int channels);

    // Clears all three meters of every channel.
    void reset();
    // Updates the peak from `count` samples of channel `ch`, full scale 1.0.
    void add_peak(const double* x, size_t count, int ch);
    // Adds the magnitudes of `count` samples of channel `ch`.
    void add_abs(const double* x, size_t count, int ch);
    // Adds the squares of `count` samples of channel `ch`.
    void add_sq(const double* x, size_t count, int ch);

    // Since the last reset: the largest absolute value, the sum of magnitudes and the sum of
    // squares of channel `ch`; 0 for a channel the meter does not have (the right channel of
    // mono).
    double peak(int ch) const { return get(peak_, ch); }
    double abs_sum(int ch) const { return get(abs_sum_, ch); }
    double sq_sum(int ch) const { return get(sq_sum_, ch); }

private:
    static double get(const std::vector<double>& v, int ch)
    {
        return ch >= 0 && static_cast<size_t>(ch) < v.size() ? v[static_cast<size_t>(ch)] : 0.0;
    }

    std::vector<double> peak_, abs_sum_, sq_sum_;
};
