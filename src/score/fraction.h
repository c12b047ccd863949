#pragma once

#include <compare>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>

namespace sonvaro::score {

// A sum or product of fractions whose parts leave 64 bits (a bar mixing many tuplets of
// different primes, thousands of `_`): the reader turns it into a score error at its place.
class FractionOverflow : public std::overflow_error {
public:
    FractionOverflow() : std::overflow_error("a length beyond what exact fractions of 64 bits hold") {}
};

namespace detail {
constexpr std::int64_t checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) throw FractionOverflow();
    return r;
}
constexpr std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) throw FractionOverflow();
    return r;
}
}  // namespace detail

// An exact length or position in whole notes (1/4 is a quarter note, 1/12 a triplet eighth).
// Always kept in lowest terms with a positive denominator, so equal values compare equal
// member for member. Arithmetic is checked: a result beyond 64-bit parts throws
// FractionOverflow instead of wrapping.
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
        using detail::checkedAdd, detail::checkedMul;
        const std::int64_t l = checkedMul(a.den_ / std::gcd(a.den_, b.den_), b.den_);
        return {checkedAdd(checkedMul(a.num_, l / a.den_), checkedMul(b.num_, l / b.den_)), l};
    }
    friend constexpr Fraction operator-(Fraction a, Fraction b) {
        if (b.num_ == INT64_MIN) throw FractionOverflow();
        return a + Fraction(-b.num_, b.den_);
    }
    friend constexpr Fraction operator*(Fraction a, Fraction b) {
        const std::int64_t g1 = std::gcd(a.num_, b.den_);
        const std::int64_t g2 = std::gcd(b.num_, a.den_);
        const std::int64_t n1 = g1 == 0 ? a.num_ : a.num_ / g1;
        const std::int64_t d2 = g1 == 0 ? b.den_ : b.den_ / g1;
        const std::int64_t n2 = g2 == 0 ? b.num_ : b.num_ / g2;
        const std::int64_t d1 = g2 == 0 ? a.den_ : a.den_ / g2;
        return {detail::checkedMul(n1, n2), detail::checkedMul(d1, d2)};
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
    constexpr bool fitsGrid(std::int64_t perWhole) const {
        __extension__ using Wide = __int128;
        return (static_cast<Wide>(num_) * perWhole) % den_ == 0;
    }
    constexpr std::int64_t ticks(std::int64_t perWhole) const {
        __extension__ using Wide = __int128;
        const Wide t = static_cast<Wide>(num_) * perWhole / den_;
        if (t > INT64_MAX || t < INT64_MIN) throw FractionOverflow();
        return static_cast<std::int64_t>(t);
    }

    std::string text() const {
        return den_ == 1 ? std::to_string(num_) : std::to_string(num_) + "/" + std::to_string(den_);
    }

private:
    std::int64_t num_ = 0;
    std::int64_t den_ = 1;
};

}  // namespace sonvaro::score
