#include "filters/fir_design.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

double bessel_i0(double x)
{
    const double t = x * 0.5;
    double sum = 0.0;
    double fact = 1.0;
    for (int k = 1; k <= 19; ++k) {
        fact *= k;
        const double term = std::pow(t, k) / fact;
        sum += term * term;
    }
    return sum + 1.0;
}

double kaiser_beta(double atten_db)
{
    if (atten_db < -50.0)
        return 0.1102 * (-atten_db - 8.7);
    if (atten_db < -21.0)
        return 0.5842 * std::pow(-atten_db - 21.0, 0.4) + 0.0788 * (-atten_db - 21.0);
    return 0.0;
}

void fir_design(uint32_t type, double* coef, uint32_t length, double rate, double atten_db, uint32_t f1, uint32_t f2)
{
    if (length == 0)
        return;
    const double w1 = static_cast<double>(f1) / (rate * 0.5);
    const double w2 = static_cast<double>(f2) / (rate * 0.5);
    const uint32_t m = (length - 1) / 2;

    // an even length leaves the last tap outside the symmetric pairs
    if (length % 2 == 0)
        coef[length - 1] = 0.0;

    switch (type) {
    case kFilterLowPass:
        coef[m] = w1;
        for (uint32_t i = 1; i <= m; ++i)
            coef[m + i] = std::sin(kPi * w1 * i) / (kPi * i);
        break;
    case kFilterHighPass:
        coef[m] = 1.0 - w1;
        for (uint32_t i = 1; i <= m; ++i)
            coef[m + i] = -std::sin(kPi * w1 * i) / (kPi * i);
        break;
    case kFilterBandPass:
        coef[m] = w2 - w1;
        for (uint32_t i = 1; i <= m; ++i)
            coef[m + i] = (std::sin(kPi * w2 * i) - std::sin(kPi * w1 * i)) / (kPi * i);
        break;
    case kFilterBandStop:
        coef[m] = 1.0 - (w2 - w1);
        for (uint32_t i = 1; i <= m; ++i)
            coef[m + i] = -(std::sin(kPi * w2 * i) - std::sin(kPi * w1 * i)) / (kPi * i);
        break;
    default:
        for (uint32_t i = 0; i < length; ++i)
            coef[i] = 0.0;
        return;
    }

    const double beta = kaiser_beta(atten_db);
    const double i0_beta = bessel_i0(beta);
    for (uint32_t k = 1; k <= m; ++k) {
        const double r = 2.0 * k / (length - 1);
        const double win = bessel_i0(beta * std::sqrt(1.0 - r * r)) / i0_beta;
        const double v = coef[m + k] * win;
        coef[m + k] = v;
        coef[m - k] = v;
    }
}

std::vector<double> fir_design_taps(uint32_t type, uint32_t length, double rate, double atten_db, uint32_t f1,
                                    uint32_t f2)
{
    std::vector<double> h(length, 0.0);
    fir_design(type, h.data(), length, rate, atten_db, f1, f2);
    return h;
}
