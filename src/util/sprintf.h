// Message formatting with the verbs the system's texts use:
//   %s  the value as text          %d  a decimal integer
//   %v  the value in its default form (a list as "[a b c]", a duration as "1m30s")
//   %q  a double-quoted text with backslash escapes (a list of texts as ["a" "b"])
//   %%  a percent sign
// Any type with a String() member formats through it; other types can specialise
// util::Formatter<T>.
//
// Nearly every file includes this header through util/error.h, so it holds only the standard
// headers that its templates need: a std::chrono::duration or a std::filesystem::path is
// recognised by its members, and a caller that passes one has already included its header.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>
#include <type_traits>

namespace vmq::util {

// Quote returns s in %q form.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

namespace detail {

// IsDuration: a std::chrono::duration (a count of ticks of a fixed std::ratio of a second).
template <class T>
concept IsDuration = requires(const T& d) {
  typename T::rep;
  typename T::period;
  { T::period::num } -> std::convertible_to<std::intmax_t>;
  { T::period::den } -> std::convertible_to<std::intmax_t>;
  { d.count() } -> std::same_as<typename T::rep>;
} && std::is_arithmetic_v<typename T::rep>;

// ToNanoseconds is std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), computed
// the same way (in the common type of the count and std::intmax_t, then truncated).
template <IsDuration D>
std::int64_t ToNanoseconds(const D& d) {
  using R = std::ratio_divide<typename D::period, std::nano>;
  using C = std::common_type_t<typename D::rep, std::int64_t, std::intmax_t>;
  const C count = static_cast<C>(d.count());
  if constexpr (R::num == 1 && R::den == 1) return static_cast<std::int64_t>(count);
  else if constexpr (R::den == 1) return static_cast<std::int64_t>(count * static_cast<C>(R::num));
  else if constexpr (R::num == 1) return static_cast<std::int64_t>(count / static_cast<C>(R::den));
  else return static_cast<std::int64_t>(count * static_cast<C>(R::num) / static_cast<C>(R::den));
}

std::string NanosecondsString(std::int64_t ns);

}  // namespace detail

// DurationString is the standard text form of a span (a std::chrono::duration): "0s", "1.5ms",
// "1m30s", "72h0m0s".
template <detail::IsDuration D>
std::string DurationString(const D& d) {
  return detail::NanosecondsString(detail::ToNanoseconds(d));
}

// FloatString is the %v form of a double: the shortest digits that read back as the same
// value, in exponent notation below 1e-4 and from 1e6 on ("0.5", "12", "1e+06").
std::string FloatString(double v);

// JsonFloatString is the JSON form: shortest round-trip digits, plain notation from 1e-6
// up to 1e21, exponent notation outside that range, never a trailing ".0".
std::string JsonFloatString(double v);

template <class T>
struct Formatter;  // specialise: static void Format(std::string& out, char verb, const T& v)

namespace detail {

void FormatText(std::string& out, char verb, std::string_view s);
void FormatSigned(std::string& out, char verb, long long v);
void FormatUnsigned(std::string& out, char verb, unsigned long long v);
void FormatBool(std::string& out, char verb, bool v);
void FormatFloat(std::string& out, char verb, double v);

template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

template <class T>
concept HasFormatter = requires(std::string& out, const T& t) { Formatter<T>::Format(out, 'v', t); };

// IsPath: a std::filesystem::path, which formats as its native text.
template <class T>
concept IsPath = requires(const T& p) {
  typename T::string_type;
  { p.native() } -> std::convertible_to<std::string_view>;
  p.filename();
  p.parent_path();
};

template <class T>
void FormatValue(std::string& out, char verb, const T& v);

template <class T>
void FormatRange(std::string& out, char verb, const T& range) {
  out += '[';
  bool first = true;
  for (const auto& e : range) {
    if (!first) out += ' ';
    first = false;
    FormatValue(out, verb, e);
  }
  out += ']';
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void FormatValue(std::string& out, char verb, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (HasFormatter<U>) {
    Formatter<U>::Format(out, verb, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    FormatBool(out, verb, v);
  } else if constexpr (std::is_same_v<U, char>) {
    FormatText(out, verb, std::string_view(&v, 1));
  } else if constexpr (std::is_enum_v<U>) {
    FormatSigned(out, verb, static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    FormatSigned(out, verb, v);
  } else if constexpr (std::is_integral_v<U>) {
    FormatUnsigned(out, verb, v);
  } else if constexpr (std::is_floating_point_v<U>) {
    FormatFloat(out, verb, static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    FormatText(out, verb, std::string_view(v));
  } else if constexpr (IsPath<U>) {
    FormatText(out, verb, v.native());
  } else if constexpr (IsDuration<U>) {
    FormatText(out, verb == 'q' ? 'q' : 's', NanosecondsString(ToNanoseconds(v)));
  } else if constexpr (HasString<U>) {
    FormatText(out, verb, std::string(v.String()));
  } else if constexpr (IsOptional<U>::value) {
    if (v) FormatValue(out, verb, *v);
    else out += "<nil>";
  } else {
    FormatRange(out, verb, v);
  }
}

struct Arg {
  const void* value;
  void (*format)(std::string& out, char verb, const void* value);
};

template <class T>
Arg MakeArg(const T& v) {
  return Arg{&v, [](std::string& out, char verb, const void* p) {
               FormatValue(out, verb, *static_cast<const T*>(p));
             }};
}

// Format formats with the first count of args.
void Format(std::string& out, std::string_view format, const Arg* args, std::size_t count);

}  // namespace detail

template <class... Args>
void AppendF(std::string& out, std::string_view format, const Args&... args) {
  const detail::Arg list[] = {detail::MakeArg(args)..., detail::Arg{nullptr, nullptr}};
  detail::Format(out, format, list, sizeof...(Args));
}

// Sprintf formats a message; see the verbs above.
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::string out;
  AppendF(out, format, args...);
  return out;
}

}  // namespace vmq::util
