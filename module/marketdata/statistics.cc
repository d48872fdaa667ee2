/*
 * Computes sums, sample moments and a least-squares line, the later functions building on the
 * mean, variance and covariance.
 */
#include "marketdata/statistics.h"

#include <algorithm>
#include <cmath>

double CalcSum(int n, const double* x) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i];
  return sum;
}

double CalcMean(int n, const double* x) { return n <= 0 ? 0 : CalcSum(n, x) / n; }

double CalcVariance(int n, const double* x) {
  // One value has no spread, and n - 1 would be 0. For 1, 2, 3 the mean is 2, the squares add up
  // to 2 and the result is 1.
  if (n < 2) return 0;
  const double mean = CalcMean(n, x);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += (x[i] - mean) * (x[i] - mean);
  return sum / (n - 1);
}

double CalcStdDev(int n, const double* x) { return std::sqrt(CalcVariance(n, x)); }

double CalcCovariance(int n, const double* x, const double* y) {
  if (n < 2) return 0;
  const double mx = CalcMean(n, x);
  const double my = CalcMean(n, y);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += (x[i] - mx) * (y[i] - my);
  return sum / (n - 1);
}

double CalcCorrelation(int n, const double* x, const double* y) {
  if (n <= 0) return 0;
  const double d = CalcStdDev(n, x) * CalcStdDev(n, y);
  return d == 0 ? 0 : CalcCovariance(n, x, y) / d;
}

double CalcBeta(int n, const double* x, const double* y) {
  if (n <= 0) return 0;
  const double v = CalcVariance(n, x);
  // A flat index series has no variance, so beta is 0 and the regression's alpha becomes the mean
  // of y.
  return v == 0 ? 0 : CalcCovariance(n, x, y) / v;
}

void CalcLinearRegression(int n, const double* x, const double* y, double& alpha, double& beta) {
  if (n <= 0) return;
  // x = 1, 2, 3 and y = 3, 5, 7 give beta 2 and alpha 5 - 2 * 2 = 1.
  beta = CalcBeta(n, x, y);
  alpha = CalcMean(n, y) - beta * CalcMean(n, x);
}

double SafeDivide(double a, double b) { return std::fabs(b) < 1e-9 ? 0 : a / b; }

void SortAscending(double* x, int n) {
  if (n > 1) std::sort(x, x + n);
}
