#pragma once

#include <compare>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>

namespace sonvaro::score {

// An exact length or position in whole notes (1/4 is a quarter note, 1/12 a triplet eighth).
// Always kept in lowest terms with a positive denominator, so equal values compare equal
// member for member. Lengths in a song stay far below the range where the products overflow.
class Fraction {
public:
    constexpr Fraction() = default;
    constexpr Fraction(std::int64_t numerator, std::int64_t denominator = 1) {  // NOLINT: 3 is 3/1
        if (denominator == 0) throw std::domain_error("a fraction with denominator 0");
        if (denominator < 0) {
            numerator = -numerator;
            denominator = -denominator;
        }
        const std::int64_t divisor = std::gcd(numerator, denominator);
        num_ = divisor == 0 ? 0 : numerator / divisor;
        den_ = divisor == 0 ? 1 : denominator / divisor;
    }

    constexpr std::int64_t numerator() const { return num_; }
    constexpr std::int64_t denominator() const { return den_; }
    constexpr bool isZero() const { return num_ == 0; }

    friend constexpr Fraction operator+(Fraction a, Fraction b) {
        const std::int64_t l = std::lcm(a.den_, b.den_);
        return {a.num_ * (l / a.den_) + b.num_ * (l / b.den_), l};
    }
    friend constexpr Fraction operator-(Fraction a, Fraction b) { return a + Fraction(-b.num_, b.den_); }
    friend constexpr Fraction operator*(Fraction a, Fraction b) {
        const std::int64_t g1 = std::gcd(a.num_, b.den_);
        const std::int64_t g2 = std::gcd(b.num_, a.den_);
        const std::int64_t n1 = g1 == 0 ? a.num_ : a.num_ / g1;
        const std::int64_t d2 = g1 == 0 ? b.den_ : b.den_ / g1;
        const std::int64_t n2 = g2 == 0 ? b.num_ : b.num_ / g2;
        const std::int64_t d1 = g2 == 0 ? a.den_ : a.den_ / g2;
        return {n1 * n2, d1 * d2};
    }
    friend constexpr Fraction operator/(Fraction a, Fraction b) {
        if (b.num_ == 0) throw std::domain_error("division by a zero fraction");
        return a * Fraction(b.den_, b.num_);
    }
    constexpr Fraction& operator+=(Fraction b) { return *this = *this + b; }
    constexpr Fraction& operator-=(Fraction b) { return *this = *this - b; }
    constexpr Fraction& operator*=(Fraction b) { return *this = *this * b; }

    friend constexpr bool operator==(const Fraction&, const Fraction&) = default;
    friend constexpr std::strong_ordering operator<=>(Fraction a, Fraction b) {
        // Cross products of lowest-terms values; __int128 keeps long songs exact.
        __extension__ using Wide = __int128;
        const Wide left = static_cast<Wide>(a.num_) * b.den_;
        const Wide right = static_cast<Wide>(b.num_) * a.den_;
        return left < right ? std::strong_ordering::less
                            : (left > right ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

    // Ticks at `perWhole` ticks per whole note, when the value falls on that grid.
    constexpr bool fitsGrid(std::int64_t perWhole) const { return (num_ * perWhole) % den_ == 0; }
    constexpr std::int64_t ticks(std::int64_t perWhole) const { return num_ * perWhole / den_; }

    std::string text() const {
        return den_ == 1 ? std::to_string(num_) : std::to_string(num_) + "/" + std::to_string(den_);
    }

private:
    std::int64_t num_ = 0;
    std::int64_t den_ = 1;
};

}  // namespace sonvaro::score
