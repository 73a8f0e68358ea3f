// Table lookups, interpolation, first-column statistics and rebinning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "runtime/phases.h"
#include "tables/table.h"
#include "tables/table_fixture.h"

namespace {

// A table built from rows of values, statistics done; released at the end of scope.
struct Built {
  Table t{};
  Built(int64_t rows, int64_t columns, const std::vector<double>& v) {
    Table_Init(&t, rows, columns);
    for (std::size_t k = 0; k < v.size(); ++k) t.data[k] = v[k];
    Table_Stat(&t);
  }
  Built(const Built&) = delete;
  ~Built() { Table_Free(&t); }
};

// Two columns: x[i] and f(x[i]).
Built two_columns(const std::vector<double>& x, double (*f)(double)) {
  std::vector<double> v;
  for (double xi : x) {
    v.push_back(xi);
    v.push_back(f(xi));
  }
  return Built(static_cast<int64_t>(x.size()), 2, v);
}

double line(double x) {
  return 3 * x - 2;
}

TEST(TableIndex, Clamping) {
  Built vec(1, 5, {10, 11, 12, 13, 14});
  EXPECT_EQ(Table_Index(vec.t, 0, 7), 14);  // vector: i + j, clamped
  EXPECT_EQ(Table_Index(vec.t, 2, 1), 13);
  EXPECT_EQ(Table_Index(vec.t, -3, 0), 10);
  std::vector<double> v(12);
  for (int k = 0; k < 12; ++k) v[k] = k;
  Built m(3, 4, v);
  EXPECT_EQ(Table_Index(m.t, -2, 9), 3);  // element (0, 3)
  EXPECT_EQ(Table_Index(m.t, 5, -1), 8);  // element (2, 0)
  EXPECT_EQ(Table_Index(m.t, 1, 2), 6);
  EXPECT_EQ(Table_Index(vec.t, std::numeric_limits<int64_t>::max(), 5), 14);
  Table empty{};
  Table_Init(&empty, 0, 0);
  EXPECT_EQ(Table_Index(empty, 0, 0), 0);
  EXPECT_EQ(Table_SetElement(&empty, 0, 0, 1), 0);
  EXPECT_EQ(Table_SetElement(&m.t, 9, 9, -1), 1);
  EXPECT_EQ(m.t.data[11], -1);
}

TEST(TableStat, FirstColumn) {
  struct Case {
    std::vector<double> x;
    double step;
    char monotonic, constant;
  } cases[] = {
      {{1, 2, 3, 4}, 1, 1, 1}, {{1, 2, 4, 8}, 1, 1, 0}, {{4, 3, 2, 1}, 1, 0, 1},
      {{2, 2, 2}, 0, 1, 0},    {{1, 2, 3.03}, 1, 1, 1}, {{1, 2, 3.05}, 1, 1, 0},
      {{0, 3, 2}, -1, 0, 1},  // the smallest step keeps its sign
      {{5}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Built b(static_cast<int64_t>(c.x.size()), 1, c.x);
    EXPECT_DOUBLE_EQ(b.t.x_step, c.step) << c.x.back();
    EXPECT_EQ(b.t.is_monotonic, c.monotonic) << c.x.back();
    EXPECT_EQ(b.t.has_constant_step, c.constant) << c.x.back();
  }
  Built row(1, 3, {7, 1, 4});  // a single row is its own axis
  EXPECT_EQ(row.t.x_min, 1);
  EXPECT_EQ(row.t.x_max, 7);
}

TEST(TableValue, EndsAndMidpoints) {
  Built b = two_columns({0, 1, 2, 4}, line);
  EXPECT_EQ(Table_Value(b.t, 4, 1), line(4));  // exactly x_max: last row
  EXPECT_EQ(Table_Value(b.t, 4.5, 1), line(4));
  EXPECT_EQ(Table_Value(b.t, -0.1, 1), line(0));
  EXPECT_DOUBLE_EQ(Table_Value(b.t, 3, 1), line(3));
  EXPECT_DOUBLE_EQ(Table_Value(b.t, 3, 0), 3);
  std::strcpy(b.t.method, "nearest");
  EXPECT_EQ(Table_Value(b.t, 3, 1), line(4));  // midway: the later row
  EXPECT_EQ(Table_Value(b.t, 2.9, 1), line(2));
  std::strcpy(b.t.method, "cubic");
  EXPECT_EQ(Table_Value(b.t, 3, 1), 0);
}

// A linear function is reproduced exactly by linear interpolation, whatever search finds
// the interval: constant step, bisection of a large table, or a sequential search.
TEST(TableValue, AllSearchesAgreeWithTheLine) {
  std::vector<double> constant, squares, small, varied;
  for (int i = 0; i < 1000; ++i) constant.push_back(0.5 * i);
  for (int i = 0; i < 1000; ++i) squares.push_back(1e-3 * i * i);
  for (int i = 0; i < 20; ++i) small.push_back(std::sqrt(i));
  for (int i = 0; i < 300; ++i) varied.push_back(i + 0.01 * (i % 2));  // steps within 4 %
  const std::vector<double>* axes[] = {&constant, &squares, &small, &varied};
  const char expect_constant[] = {1, 0, 0, 1};
  std::mt19937 gen(7);
  for (int a = 0; a < 4; ++a) {
    Built b = two_columns(*axes[a], line);
    ASSERT_EQ(b.t.has_constant_step, expect_constant[a]) << a;
    ASSERT_EQ(b.t.is_monotonic, 1) << a;
    std::uniform_real_distribution<double> u(b.t.x_min, b.t.x_max);
    for (int k = 0; k < 2000; ++k) {
      const double x = u(gen);
      ASSERT_NEAR(Table_Value(b.t, x, 1), line(x), 1e-9 * (1 + std::fabs(line(x))))
          << a << " x=" << x;
    }
    for (double x : *axes[a]) ASSERT_NEAR(Table_Value(b.t, x, 1), line(x), 1e-9) << a;
  }
}

TEST(TableValue, NonFiniteArgumentsAreSafe) {
  Built b = two_columns({0, 1, 2}, line);
  EXPECT_TRUE(std::isnan(Table_Value(b.t, std::nan(""), 1)));
  EXPECT_EQ(Table_Value(b.t, INFINITY, 1), line(2));
  b.t.x_max = b.t.x_min;  // inconsistent statistics must not break the index computation
  EXPECT_EQ(Table_Value(b.t, 0, 1), line(0));
}

TEST(TableValue2d, Interpolation) {
  std::vector<double> v(16);
  for (int k = 0; k < 16; ++k) v[k] = k * k;
  Built b(4, 4, v);
  const double mean = (Table_Index(b.t, 1, 2) + Table_Index(b.t, 1, 3) + Table_Index(b.t, 2, 2) +
                       Table_Index(b.t, 2, 3)) /
                      4;
  EXPECT_DOUBLE_EQ(Table_Value2d(b.t, 1.5, 2.5), mean);
  EXPECT_DOUBLE_EQ(Table_Value2d(b.t, 2, 1), Table_Index(b.t, 2, 1));
  EXPECT_EQ(Table_Value2d(b.t, 1e300, 0), Table_Index(b.t, 3, 0));
  EXPECT_EQ(Table_Value2d(b.t, std::nan(""), 0), Table_Index(b.t, 0, 0));
  EXPECT_EQ(Table_Value2d(b.t, -1e300, -INFINITY), Table_Index(b.t, 0, 0));
  std::strcpy(b.t.method, "nearest");
  EXPECT_EQ(Table_Value2d(b.t, 1.5, 2.5), Table_Index(b.t, 2, 3));  // ties: second index
  EXPECT_EQ(Table_Value2d(b.t, 1.2, 2.7), Table_Index(b.t, 1, 3));
}

// Only the text "linear" interpolates, whatever follows its terminator; a text that
// differs in any of its seven bytes takes the other rule.
TEST(TableValue2d, LinearMethodIsTheWholeText) {
  Built b(2, 2, {0, 1, 2, 3});
  struct Case {
    const char text[10];
    bool linear;
  } cases[] = {{"linear", true},   {"linear\0zz", true}, {"linea", false},
               {"linears", false}, {"Linear", false},    {"linEar", false},
               {"lineaR", false},  {"", false},          {"nearest", false}};
  for (const Case& c : cases) {
    std::memset(b.t.method, 'x', sizeof b.t.method);
    std::memcpy(b.t.method, c.text, sizeof c.text);
    EXPECT_EQ(Table_Value2d(b.t, 0.25, 0.25), c.linear ? 0.75 : 0) << c.text;
  }
}

// A single column at column 0 (the cross sections against energy): linear between the
// rows, clamped to the first and last; the same bits as the general lookup gives there.
TEST(TableValue2d, SingleColumn) {
  Built b(5, 1, {0, 1, 4, 9, 16});
  EXPECT_EQ(Table_Value2d(b.t, 1.5, 0), 2.5);
  EXPECT_EQ(Table_Value2d(b.t, 3, 0), 9);
  EXPECT_EQ(Table_Value2d(b.t, 3.25, 0), 10.75);
  EXPECT_EQ(Table_Value2d(b.t, 4.5, 0), 16);
  EXPECT_EQ(Table_Value2d(b.t, 1e300, 0), 16);
  EXPECT_EQ(Table_Value2d(b.t, -2, 0), 0);
  EXPECT_EQ(Table_Value2d(b.t, std::nan(""), 0), 0);
  // Column -0 takes the general lookup; also over elements that are not finite. Where two
  // NaNs meet, the sign of the sum follows the operands' order, which the compiler may
  // swap (a profile-guided build does): there both give a NaN.
  Built odd(7, 1, {1, 1e308, INFINITY, -INFINITY, std::nan(""), 3, -2});
  for (const Built* c : {&b, &odd}) {
    for (double X = -1; X <= 8; X += 0.0625) {
      const double fast = Table_Value2d(c->t, X, 0.0), general = Table_Value2d(c->t, X, -0.0);
      if (std::isnan(fast) && std::isnan(general)) continue;
      EXPECT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << X;
    }
  }
  // The NaNs of that table are where its infinities and NaN reach the two corners.
  for (const double X : {2.0, 2.5, 3.0, 3.5, 4.0, 4.5})
    EXPECT_TRUE(std::isnan(Table_Value2d(odd.t, X, 0.0))) << X;
}

TEST(TableInterpolation, DegenerateCases) {
  EXPECT_EQ(Table_Interp1d(5, 1, 2, 1, 4), 3);  // x1 = x2: mean
  EXPECT_EQ(Table_Interp1d(5, 1, 2, 3, 2), 2);
  EXPECT_EQ(Table_Interp1d(2, 1, 10, 3, 20), 15);
  EXPECT_EQ(Table_Interp1d_nearest(2, 1, 10, 3, 20), 20);
  EXPECT_EQ(Table_Interp1d_nearest(1.9, 1, 10, 3, 20), 10);
  // z = 1 + 2x + 3y + xy is bilinear: reproduced exactly.
  auto z = [](double x, double y) { return 1 + 2 * x + 3 * y + x * y; };
  EXPECT_DOUBLE_EQ(Table_Interp2d(0.3, 0.7, 0, 0, 1, 1, z(0, 0), z(0, 1), z(1, 0), z(1, 1)),
                   z(0.3, 0.7));
  EXPECT_EQ(Table_Interp2d(0, 0, 1, 1, 1, 1, 2, 4, 9, 9), 3);
  EXPECT_EQ(Table_Interp2d(0, 0.5, 1, 0, 1, 1, 2, 4, 9, 9), 3);
  EXPECT_EQ(Table_Interp2d(0.25, 0, 0, 1, 1, 1, 2, 9, 6, 9), 3);
}

TEST(TableRebin, ConstantStepFromIrregular) {
  Built b = two_columns({0, 1, 3}, line);
  EXPECT_EQ(Table_Rebin(&b.t), 8);
  ASSERT_EQ(b.t.rows, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Table_Index(b.t, i, 0), i);
    EXPECT_DOUBLE_EQ(Table_Index(b.t, i, 1), line(i));
  }
  EXPECT_EQ(b.t.x_max, 3);
  EXPECT_EQ(b.t.has_constant_step, 1);
  EXPECT_DOUBLE_EQ(Table_Value(b.t, 2.5, 1), line(2.5));

  Built same = two_columns({0, 1, 2}, line);
  EXPECT_EQ(Table_Rebin(&same.t), 6);  // already constant
  Table empty{};
  Table_Init(&empty, 0, 0);
  EXPECT_EQ(Table_Rebin(&empty), 0);
  EXPECT_EQ(Table_Rebin(nullptr), -1);
  // Changed in place so that the smallest step becomes 0: nothing to do, no division.
  Built dup = two_columns({0, 1, 3}, line);
  Table_SetElement(&dup.t, 1, 0, 0);
  EXPECT_EQ(Table_Rebin(&dup.t), 0);
  EXPECT_EQ(dup.t.rows, 3);
}

}  // namespace
