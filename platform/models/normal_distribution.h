// The standard normal density and quantile function the VaR and CVaR hedge models
// need. Internal to libhedgemodels.so.
#ifndef IFHEDGE_MODELS_NORMAL_DISTRIBUTION_H_
#define IFHEDGE_MODELS_NORMAL_DISTRIBUTION_H_

namespace hedgemodels {

// phi(z) = exp(-z^2 / 2) / sqrt(2 pi).
[[nodiscard]] double NormalPdf(double z);

// Phi^-1(p): Acklam's rational approximation (relative error 1.15e-9) refined by one
// Halley step on std::erfc, which brings it to about 1e-15. p <= 0 answers -infinity,
// p >= 1 +infinity, NaN NaN.
[[nodiscard]] double InverseNormalCdf(double p);

}  // namespace hedgemodels

#endif  // IFHEDGE_MODELS_NORMAL_DISTRIBUTION_H_
