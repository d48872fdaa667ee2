// The statistics shared by the analyses: sums, sample moments, beta, correlation and
// a least-squares line over yield series. Arrays hold at least n values; sums run
// from index 0 upwards. Variances and covariances divide by n - 1 (sample forms);
// each function answers 0 where its divisor would be 0.
#ifndef IFHEDGE_MARKETDATA_STATISTICS_H_
#define IFHEDGE_MARKETDATA_STATISTICS_H_

double CalcSum(int n, const double* x);
double CalcMean(int n, const double* x);
double CalcVariance(int n, const double* x);
double CalcStdDev(int n, const double* x);
double CalcCovariance(int n, const double* x, const double* y);
double CalcCorrelation(int n, const double* x, const double* y);
// cov(x, y) / var(x): x is the index series.
double CalcBeta(int n, const double* x, const double* y);
// beta = CalcBeta, alpha = mean(y) - beta * mean(x); n = 0 leaves both unchanged.
void CalcLinearRegression(int n, const double* x, const double* y, double& alpha, double& beta);
// 0 when |b| < 1e-9, else a / b.
double SafeDivide(double a, double b);
void SortAscending(double* x, int n);

#endif  // IFHEDGE_MARKETDATA_STATISTICS_H_
