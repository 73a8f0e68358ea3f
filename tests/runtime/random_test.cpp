/*
 * Tests the random helpers built on the program's Mersenne Twister against an independent
 * std::mt19937 with the same seed. Some tests rebuild each draw here from the same raw outputs and
 * compare it value for value. Others check a distribution over many draws within 5-sigma bounds:
 * Gaussian, triangular, and directions aimed at a disc or rectangle. reseed puts both streams in
 * step. Comparing a following rand01 with the next reference output then shows how many outputs
 * the preceding call used. Expected directions are rebuilt with Rodrigues rotations.
 */
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runtime/constants.h"

namespace {

using ondrix::PI;
using ondrix::TWO_PI;
using ondrix::runtime::process_stream;

// 2^32; dividing a 32-bit output by it gives a value in [0, 1) that never reaches 1.
constexpr double TWO32 = 4294967296.0;

// Reseeds the program's generator and returns an independent reference stream.
std::mt19937 reseed(uint32_t seed) {
  mt_srandom(seed);
  // Clears any normal value saved by an earlier test, which would otherwise come out first without
  // using an output and put the two streams out of step.
  ondrix::runtime::randnorm_reset();
  return std::mt19937(seed);
}

double u01(std::mt19937& ref) {
  return ref() / TWO32;
}

Coords add(Coords a, Coords b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Coords scale(Coords a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
double dot(Coords a, Coords b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Coords cross(Coords a, Coords b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Coords unit(Coords a) {
  return scale(a, 1 / std::sqrt(dot(a, a)));
}

// Rodrigues' formula, unit axis n.
Coords rodrigues(Coords v, Coords n, double a) {
  // Computes v cos a + (n × v) sin a + n (n·v)(1 - cos a), which turns v right-handedly by angle a
  // about n.
  return add(add(scale(v, std::cos(a)), scale(cross(n, v), std::sin(a))),
             scale(n, dot(n, v) * (1 - std::cos(a))));
}

void expect_near(Coords a, Coords b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// 5 sigma bound of a frequency of probability p over n draws.
double freq_bound(double p, int n) {
  // The binomial standard deviation times 5; for example, p = 0.05 and n = 100000 give about
  // 0.00345.
  return 5 * std::sqrt(p * (1 - p) / n);
}

}  // namespace

TEST(Random, UniformDrawsUseOneOutputEach) {
  std::mt19937 ref = reseed(2024);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(rand01(), ref() / TWO32);
    // The expected values divide in the same order as these expressions, since exact equality
    // depends on the rounding of each step.
    ASSERT_EQ(randpm1(), ref() / 2147483648.0 - 1);
    ASSERT_EQ(rand0max(3.5), ref() / (TWO32 / 3.5));
  }
}

TEST(Random, RandnormPolarPairsAndSavedPartner) {
  std::mt19937 ref = reseed(7);
  for (int pair = 0; pair < 50; ++pair) {
    double a, b, s;
    // Polar method: each try uses two outputs, and a pair is kept only strictly inside the unit
    // circle and off the origin, where log(s) would be infinite.
    do {
      a = 2 * u01(ref) - 1;
      b = 2 * u01(ref) - 1;
      s = a * a + b * b;
    } while (s >= 1 || s == 0);
    ASSERT_DOUBLE_EQ(randnorm(), a * std::sqrt(-2 * std::log(s) / s));
    // The second value reuses the kept pair's factor with b, so it must use no new output.
    ASSERT_DOUBLE_EQ(randnorm(), b * std::sqrt(-2 * std::log(s) / s));  // draws nothing
  }
  EXPECT_EQ(rand01(), u01(ref));  // both streams still in step
}

TEST(Random, RandnormMomentsAndTail) {
  reseed(99);
  const int n = 100000;
  double sum = 0, sum2 = 0;
  int tail = 0;
  for (int i = 0; i < n; ++i) {
    const double x = randnorm();
    sum += x;
    sum2 += x * x;
    // 1.959963984540054 is the two-sided 5% point of the standard normal, so about 5% of draws
    // should lie beyond it.
    if (std::fabs(x) > 1.959963984540054) ++tail;
  }
  EXPECT_NEAR(sum / n, 0, 5 / std::sqrt(n));
  // x^2 has variance 2 for a standard normal, hence the bound 5 sqrt(2/n).
  EXPECT_NEAR(sum2 / n, 1, 5 * std::sqrt(2.0 / n));
  EXPECT_NEAR(static_cast<double>(tail) / n, 0.05, freq_bound(0.05, n));
}

TEST(Random, RandtriangleInverseAndDensity) {
  std::mt19937 ref = reseed(3);
  for (int i = 0; i < 20; ++i) {
    const double u = u01(ref);
    // The upper half maps u - 1/2 rather than 1 - u: the same law, drawn mirrored.
    const double x = u > 0.5 ? 1 - std::sqrt(2 * (u - 0.5)) : std::sqrt(2 * u) - 1;
    ASSERT_NEAR(randtriangle(), x, 1e-15);
  }
  const int n = 100000, bins = 10;
  int count[bins] = {};
  for (int i = 0; i < n; ++i) {
    const double x = randtriangle();
    ASSERT_GE(x, -1.0);
    ASSERT_LT(x, 1.0);
    // Ten bins of width 0.2 over [-1, 1); the min keeps an index that rounds up to 10 inside the
    // last bin.
    ++count[std::min(bins - 1, static_cast<int>((x + 1) / 2 * bins))];
  }
  const auto F = [](double x) { return x < 0 ? (1 + x) * (1 + x) / 2 : 1 - (1 - x) * (1 - x) / 2; };
  for (int b = 0; b < bins; ++b) {
    // Each bin's probability comes from the CDF; for example, the first bin [-1, -0.8] gets
    // F(-0.8) = 0.02.
    const double p = F(-1 + 2.0 * (b + 1) / bins) - F(-1 + 2.0 * b / bins);
    EXPECT_NEAR(static_cast<double>(count[b]) / n, p, freq_bound(p, n)) << "bin " << b;
  }
}

TEST(RandvecCircle, ExactDrawsMatchRodrigues) {
  const Coords t{1, 2, 3};
  for (const double radius : {0.5, 40.0, -0.5}) {
    std::mt19937 ref = reseed(11);
    const double u1 = u01(ref), u2 = u01(ref);
    const double l2 = dot(t, t);
    // k is the cosine of the half-angle a disc of this radius subtends at distance |t|; for
    // example, radius 0.5 and |t|^2 = 14 give about 0.9912. A negative radius flips k, widening
    // the cone past a hemisphere.
    double k = std::sqrt(l2 / (radius * radius + l2));
    if (radius < 0) k = -k;
    // cos(theta) is then uniform on [k, 1], which is uniform in solid angle over the cone.
    const double theta = std::acos(1 - (1 - k) * u1), phi = TWO_PI * u2;
    // n is perpendicular to t, since t·n = x²y - y(x² + z²) + yz² = 0; the expected direction
    // tilts t by theta about n, then turns it by phi about t.
    const Coords n = unit({t.x * t.y, -(t.x * t.x + t.z * t.z), t.y * t.z});
    const Coords expected = rodrigues(rodrigues(t, n, theta), unit(t), phi);
    double x, y, z, sa;
    randvec_target_circle(process_stream(), &x, &y, &z, &sa, t.x, t.y, t.z, radius);
    expect_near({x, y, z}, expected, 1e-12);
    // The solid angle of a cone with half-angle cosine k is 2π(1 - k).
    EXPECT_NEAR(sa, TWO_PI * (1 - k), 1e-15);
    EXPECT_NEAR(dot({x, y, z}, t) / l2, std::cos(theta), 1e-12);  // angle to the target
    EXPECT_EQ(rand01(), u01(ref));                                // exactly two draws
  }
  // A disc much larger than its distance covers almost a hemisphere; a negative radius more.
  double x, y, z, sa;
  randvec_target_circle(process_stream(), &x, &y, &z, &sa, 0, 0, 1, 1e6);
  // Radius 1e6 at distance 1 gives k of about 1e-6, so sa lies just below 2π.
  EXPECT_NEAR(sa, TWO_PI, 1e-5);
  EXPECT_LT(sa, TWO_PI);
  randvec_target_circle(process_stream(), &x, &y, &z, &sa, 0, 0, 1, -1);
  // Radius -1 at distance 1 gives k = -sqrt(0.5).
  EXPECT_NEAR(sa, TWO_PI * (1 + std::sqrt(0.5)), 1e-12);
  randvec_target_circle(process_stream(), &x, &y, &z, nullptr, 0, 0, 1,
                        0.1);  // no solid angle asked
}

TEST(RandvecCircle, FullSphereRotatesAboutReplacedTarget) {
  const Coords t{3, 0, 4};
  std::mt19937 ref = reseed(5);
  // With radius 0, cos(theta) is uniform on [-1, 1], which covers the whole sphere.
  const double theta = std::acos(1 - 2 * u01(ref)), phi = TWO_PI * u01(ref);
  const Coords up{0, 5, 0};  // (0, |t|, 0)
  const Coords expected = rodrigues(rodrigues(up, {0, 0, -1}, theta), {0, 1, 0}, phi);
  double x, y, z, sa;
  randvec_target_circle(process_stream(), &x, &y, &z, &sa, t.x, t.y, t.z, 0);
  EXPECT_EQ(sa, 4 * PI);
  expect_near({x, y, z}, expected, 1e-12);

  // Uniform over the sphere: each component of the unit direction is uniform on [-1, 1].
  const int n = 20000;
  int below[3] = {};
  for (int i = 0; i < n; ++i) {
    randvec_target_circle(process_stream(), &x, &y, &z, nullptr, t.x, t.y, t.z, 0);
    ASSERT_NEAR(x * x + y * y + z * z, 25, 1e-9);
    // Each component of a uniform unit direction is uniform on [-1, 1], so each falls below -0.5
    // with probability 0.25.
    below[0] += x / 5 < -0.5;
    below[1] += y / 5 < -0.5;
    below[2] += z / 5 < -0.5;
  }
  for (int c : below) EXPECT_NEAR(static_cast<double>(c) / n, 0.25, freq_bound(0.25, n));
}

TEST(RandvecCircle, UniformInSolidAngleInsideTheCone) {
  reseed(17);
  const Coords t{-0.2, 0.7, 2.0};
  const double radius = 0.9, l2 = dot(t, t);
  const double k = std::sqrt(l2 / (radius * radius + l2));
  // e1 and e2 span the plane perpendicular to t, so atan2 gives the azimuth about the target.
  const Coords e1 = unit({t.x * t.y, -(t.x * t.x + t.z * t.z), t.y * t.z});
  const Coords e2 = cross(unit(t), e1);
  const int n = 20000;
  int lower_half = 0;
  double sum_cos = 0, sum_c = 0, sum_s = 0;
  for (int i = 0; i < n; ++i) {
    double x, y, z;
    randvec_target_circle(process_stream(), &x, &y, &z, nullptr, t.x, t.y, t.z, radius);
    const Coords o{x, y, z};
    const double c = dot(o, t) / l2;
    ASSERT_GE(c, k - 1e-12);
    ASSERT_LE(c, 1 + 1e-12);
    sum_cos += c;
    lower_half += c < (1 + k) / 2;
    const double az = std::atan2(dot(o, e2), dot(o, e1));
    sum_c += std::cos(az);
    sum_s += std::sin(az);
  }
  // cos(theta) uniform on [k, 1]; azimuth uniform.
  EXPECT_NEAR(sum_cos / n, (1 + k) / 2, 5 * (1 - k) / std::sqrt(12.0 * n));
  EXPECT_NEAR(static_cast<double>(lower_half) / n, 0.5, freq_bound(0.5, n));
  // The cosine and sine of a uniform azimuth each have mean 0 and variance 1/2.
  EXPECT_NEAR(sum_c / n, 0, 5 / std::sqrt(2.0 * n));
  EXPECT_NEAR(sum_s / n, 0, 5 / std::sqrt(2.0 * n));
}

TEST(RandvecRectAngular, ExactDrawsAndSolidAngle) {
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  const double width = 0.3, height = 0.2;
  std::mt19937 ref = reseed(23);
  // Both offsets are randpm1-style draws scaled to half the width and half the height, so aw lies
  // in [-w/2, w/2) and ah in [-h/2, h/2).
  const double aw = (ref() / 2147483648.0 - 1) * width / 2;
  const double ah = (ref() / 2147483648.0 - 1) * height / 2;
  double x, y, z, sa;
  randvec_target_rect_angular(process_stream(), &x, &y, &z, &sa, 0, 0, 5, width, height, id);
  // Tilted up by ah, then turned sideways by aw.
  expect_near({x, y, z},
              {-5 * std::cos(ah) * std::sin(aw), 5 * std::sin(ah), 5 * std::cos(ah) * std::cos(aw)},
              1e-12);
  // Integrating cos(elevation) over ±h/2 gives 2 sin(h/2), times the azimuth span w.
  EXPECT_NEAR(sa, 2 * width * std::sin(height / 2), 1e-15);

  // In a rotated frame the draw is the same one, turned.
  Rotation A;
  rot_set_rotation(A, 0.2, -0.4, 0.7);
  const Coords t = rot_apply(A, {0, 0, 5});
  ref = reseed(23);
  randvec_target_rect_angular(process_stream(), &x, &y, &z, &sa, t.x, t.y, t.z, width, height, A);
  Rotation At;
  // A rotation's transpose is its inverse, so At brings the drawn direction back into the frame of
  // A.
  rot_transpose(A, At);
  const Coords local = rot_apply(At, {x, y, z});
  expect_near(local,
              {-5 * std::cos(ah) * std::sin(aw), 5 * std::sin(ah), 5 * std::cos(ah) * std::cos(aw)},
              1e-12);

  randvec_target_rect_angular(process_stream(), &x, &y, &z, &sa, 0, 0, 1, PI, PI, id);
  // π × 2 sin(π/2) = 2π; a zero width instead yields the full sphere, 4π.
  EXPECT_NEAR(sa, TWO_PI, 1e-15);
  randvec_target_rect_angular(process_stream(), &x, &y, &z, &sa, 0, 0, 1, 0, PI, id);
  EXPECT_EQ(sa, 4 * PI);
}

TEST(RandvecRectReal, HitsUniformOnTheRectangle) {
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  const double width = 0.2, height = 0.1;
  std::mt19937 ref = reseed(31);
  const double L = (ref() / 2147483648.0 - 1) * width / 2;
  const double M = (ref() / 2147483648.0 - 1) * height / 2;
  double x, y, z, sa;
  randvec_target_rect_real(process_stream(), &x, &y, &z, &sa, 0, 0, 5, width, height, id, 0, 0, 0,
                           0);
  // In an unrotated frame both offsets enter the hit point with a minus sign.
  expect_near({x, y, z}, {-L, -M, 5}, 1e-15);
  const double S2 = x * x + y * y + z * z;
  EXPECT_NEAR(sa, width * height / S2, 1e-15);
  // With a last argument of 2, the area over squared distance is also multiplied by the squared
  // cosine of the angle to the target.
  randvec_target_rect_real(process_stream(), &x, &y, &z, &sa, 0, 0, 5, width, height, id, 0, 0, 0,
                           2);
  const double S = std::sqrt(x * x + y * y + z * z), cos_t = 5 / S;
  EXPECT_NEAR(sa, width * height / (S * S) * cos_t * cos_t, 1e-15);

  const int n = 40000, g = 4;
  int cell[g][g] = {};
  for (int i = 0; i < n; ++i) {
    randvec_target_rect_real(process_stream(), &x, &y, &z, nullptr, 0, 0, 5, width, height, id, 0,
                             0, 0, 0);
    ASSERT_EQ(z, 5);
    ASSERT_LE(std::fabs(x), width / 2);
    ASSERT_LE(std::fabs(y), height / 2);
    // A 4 × 4 grid over the rectangle; each cell should receive 1/16 of the hits.
    ++cell[std::min(g - 1, static_cast<int>((x / width + 0.5) * g))]
          [std::min(g - 1, static_cast<int>((y / height + 0.5) * g))];
  }
  for (auto& row : cell)
    for (int c : row) EXPECT_NEAR(static_cast<double>(c) / n, 1.0 / 16, freq_bound(1.0 / 16, n));
}

TEST(RandvecRectReal, RotatedFrameAndTargetAlongY) {
  Rotation A;
  rot_set_rotation(A, 0, 0.6, 0);  // turned about the vertical: the width stays horizontal
  const Coords t = rot_apply(A, {0, 0, 5});
  std::mt19937 ref = reseed(37);
  const double L = (ref() / 2147483648.0 - 1) * 0.2 / 2;
  const double M = (ref() / 2147483648.0 - 1) * 0.1 / 2;
  double x, y, z, sa;
  randvec_target_rect_real(process_stream(), &x, &y, &z, &sa, t.x, t.y, t.z, 0.2, 0.1, A, 0, 0, 0,
                           0);
  expect_near({x, y, z}, rot_apply(A, {-L, -M, 5}), 1e-14);

  // Seen along the frame's y axis: the horizontal axis falls back to x, no division by 0.
  Rotation id;
  rot_set_rotation(id, 0, 0, 0);
  ref = reseed(41);
  const double L2 = (ref() / 2147483648.0 - 1) * 0.2 / 2;
  const double M2 = (ref() / 2147483648.0 - 1) * 0.1 / 2;
  randvec_target_rect_real(process_stream(), &x, &y, &z, &sa, 0, 5, 0, 0.2, 0.1, id, 0, 0, 0, 1);
  // Along y, the width appears on +x and the height on -z.
  expect_near({x, y, z}, {L2, 5, -M2}, 1e-15);
  EXPECT_TRUE(std::isfinite(sa));

  randvec_target_rect_real(process_stream(), &x, &y, &z, &sa, 0, 0, 5, 0, 0.1, id, 0, 0, 0, 0);
  // A zero width yields the full sphere, 4π.
  EXPECT_EQ(sa, 4 * PI);
}
