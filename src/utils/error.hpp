#pragma once

// The common shape of every error in the program: a message, a diagnostic form and a cause.
// Errors are plain values (copyable, owning everything they show) travelling in std::expected.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace tarvin::utils {

class Error {
 public:
  virtual ~Error() = default;
  // The text shown to users and written to logs.
  virtual std::string message() const = 0;
  // The diagnostic form: variant names and payloads, never shown to users.
  virtual std::string debug() const = 0;
  // The immediate cause, or nullptr.
  virtual const Error* source() const noexcept { return nullptr; }
};

namespace detail {
// The error a boxed error holds, or nullptr for any other error.
const Error* boxed_inner(const Error& error) noexcept;
}  // namespace detail

// The first error of type T in the chain that starts at `error` (itself included), or nullptr.
// A boxed error (AnyError) is looked through: the error it holds is a link of the chain too.
template <class T>
const T* find_cause(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->source()) {
    if (const auto* found = dynamic_cast<const T*>(e)) return found;
    for (const Error* inner = detail::boxed_inner(*e); inner != nullptr;
         inner = detail::boxed_inner(*inner)) {
      if (const auto* found = dynamic_cast<const T*>(inner)) return found;
    }
  }
  return nullptr;
}

// The message, then (when there are causes) a blank line, "Caused by:" and one line per cause
// from the immediate cause to the root. One cause: four spaces and its message; several: the
// index right-aligned in five characters and ": ". Further lines of a message are indented to
// line up with its first line.
std::string error_report(const Error& error);

// A failure of the operating system or of a file-system step.
class IoError final : public Error {
 public:
  enum class Kind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    InvalidInput,
    InvalidData,
    TimedOut,
    Interrupted,
    UnexpectedEof,
    StorageFull,
    Unsupported,
    Other,
  };

  // From an errno value: the text is the system's message, then " (os error N)".
  // The code is the platform's own: errno here, GetLastError() on Windows.
  static IoError from_os(int code);
  // From a std::error_code of the system or generic category (std::filesystem reports these).
  static IoError from_error_code(const std::error_code& code);
  // errno as it stands now.
  static IoError last_os_error();
  // A failure with no OS code; the message is the text as given.
  static IoError custom(Kind kind, std::string text);

  Kind kind() const noexcept { return kind_; }
  // 0 when there is no OS code.
  int os_code() const noexcept { return os_code_; }

  std::string message() const override;
  std::string debug() const override;

 private:
  IoError(Kind kind, int os_code, std::string text)
      : kind_(kind), os_code_(os_code), text_(std::move(text)) {}
  Kind kind_;
  int os_code_;
  std::string text_;
};

std::string_view io_error_kind_name(IoError::Kind kind);

// An error that is only a text (the texts of outside libraries, internal failures).
class TextError final : public Error {
 public:
  explicit TextError(std::string text, std::string debug_name = "Text")
      : text_(std::move(text)), debug_name_(std::move(debug_name)) {}
  std::string message() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
  std::string debug_name_;
};

// A type-erased, shareable error for callers that keep failures of several kinds together.
class AnyError final : public Error {
 public:
  template <class E>
  requires(std::is_base_of_v<Error, std::remove_cvref_t<E>> &&
           !std::is_same_v<std::remove_cvref_t<E>, AnyError>)
      AnyError(E&& error)  // NOLINT: implicit on purpose, like a boxed error
      : inner_(std::make_shared<std::remove_cvref_t<E>>(std::forward<E>(error))) {}

  const Error& inner() const noexcept { return *inner_; }
  std::string message() const override { return inner_->message(); }
  std::string debug() const override { return inner_->debug(); }
  const Error* source() const noexcept override { return inner_->source(); }

 private:
  std::shared_ptr<const Error> inner_;
};

// ---- Variant errors -------------------------------------------------------------------------
//
// Most error types are a tagged union whose every variant wraps one cause under a fixed text, its
// cases written in the list and named by TARVIN_ERROR_CASES (below):
//
//   struct ReadJsonFileError
//       : VariantError<ErrorCase<"Io", "failed to read JSON file from disk: {}", IoError>,
//                      ErrorCase<"Json", "failed to parse JSON file from disk: {}", json::Error>> {
//     TARVIN_ERROR_CASES(Io, Json);
//   };
//
// A variant with its own shape (fields of its own) is any struct with
// `static constexpr std::string_view name`, `message()`, `debug()` and `source()`, declared before
// the error in a namespace named after it.

template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&text)[N]) {  // NOLINT: used as a template argument
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <FixedString Name, FixedString Template, class Cause>
requires std::is_base_of_v<Error, Cause>
struct ErrorCase {
  Cause cause;

  static constexpr std::string_view name = Name.view();
  static constexpr std::string_view text_template = Template.view();

  std::string message() const { return fmt::format(fmt::runtime(text_template), cause.message()); }
  std::string debug() const { return fmt::format("{}({})", name, cause.debug()); }
  const Error* source() const noexcept { return &cause; }
};

// A variant that carries no cause, only a fixed text.
template <FixedString Name, FixedString Text>
struct ErrorText {
  static constexpr std::string_view name = Name.view();
  std::string message() const { return std::string(Text.view()); }
  std::string debug() const { return std::string(name); }
  const Error* source() const noexcept { return nullptr; }
};

// A variant that carries one text (a name, a path, an id) under a fixed template.
template <FixedString Name, FixedString Template>
struct TextCase {
  static constexpr std::string_view name = Name.view();
  std::string text;

  std::string message() const { return fmt::format(fmt::runtime(Template.view()), text); }
  std::string debug() const;
  const Error* source() const noexcept { return nullptr; }
};

namespace detail {
template <FixedString Name, class... Cases>
struct CaseIndex {
  static constexpr std::size_t matches = ((Cases::name == Name.view() ? 1U : 0U) + ...);
  static_assert(matches != 0, "no case of this error has that name");
  static_assert(matches < 2, "two cases of this error share that name");
  static constexpr std::size_t value = [] {
    std::size_t index = 0;
    (void)((Cases::name == Name.view() ? false : (++index, true)) && ...);
    return index;
  }();
};
template <FixedString Name, class... Cases>
inline constexpr std::size_t case_index = CaseIndex<Name, Cases...>::value;

// How many names a comma-separated list holds.
constexpr std::size_t count_names(std::string_view list) {
  std::size_t count = list.empty() ? 0 : 1;
  for (char c : list) count += c == ',' ? 1 : 0;
  return count;
}
}  // namespace detail

template <class... Cases>
class VariantError : public Error {
 public:
  using Value = std::variant<Cases...>;

  template <class C>
  requires(std::is_same_v<std::remove_cvref_t<C>, Cases> || ...)
      VariantError(C&& value)  // NOLINT: a case converts to its error
      : value_(std::forward<C>(value)) {}

  // The case whose name is `Name` (TARVIN_ERROR_CASES names them all). A name no case has, or
  // two cases share, does not compile.
  template <FixedString Name>
  using Case = std::variant_alternative_t<detail::case_index<Name, Cases...>, Value>;

  const Value& value() const noexcept { return value_; }

  template <class C>
  bool is() const noexcept {
    return std::holds_alternative<C>(value_);
  }
  template <class C>
  const C* get_if() const noexcept {
    return std::get_if<C>(&value_);
  }
  // The name of the variant held, as in the diagnostic form.
  std::string_view variant_name() const {
    return std::visit([](const auto& c) { return std::string_view(c.name); }, value_);
  }

  std::string message() const override {
    return std::visit([](const auto& c) { return c.message(); }, value_);
  }
  std::string debug() const override {
    return std::visit([](const auto& c) { return c.debug(); }, value_);
  }
  const Error* source() const noexcept override {
    return std::visit([](const auto& c) { return c.source(); }, value_);
  }

 private:
  Value value_;
};

// Inside a variant error: takes its constructors and names each case after its `name`
// (`ReadJsonFileError::Io` is the case "Io"). Every case is named, and only once.
#define TARVIN_ERROR_CASES(...)                                                                   \
  using VariantError::VariantError;                                                               \
  TARVIN_DETAIL_FOR_EACH(TARVIN_DETAIL_NAME_CASE, __VA_ARGS__)                                    \
  static_assert(std::variant_size_v<Value> == ::tarvin::utils::detail::count_names(#__VA_ARGS__), \
                "name every case of the error")

#define TARVIN_DETAIL_NAME_CASE(name) using name = Case<#name>;
#define TARVIN_DETAIL_FOR_EACH(macro, ...) \
  __VA_OPT__(TARVIN_DETAIL_EXPAND(TARVIN_DETAIL_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define TARVIN_DETAIL_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(TARVIN_DETAIL_FOR_EACH_AGAIN TARVIN_DETAIL_PARENS(macro, __VA_ARGS__))
#define TARVIN_DETAIL_FOR_EACH_AGAIN() TARVIN_DETAIL_FOR_EACH_STEP
#define TARVIN_DETAIL_PARENS ()
// Enough rescans for 64 cases.
#define TARVIN_DETAIL_EXPAND(...) \
  TARVIN_DETAIL_EXPAND2(          \
      TARVIN_DETAIL_EXPAND2(TARVIN_DETAIL_EXPAND2(TARVIN_DETAIL_EXPAND2(__VA_ARGS__))))
#define TARVIN_DETAIL_EXPAND2(...) \
  TARVIN_DETAIL_EXPAND1(           \
      TARVIN_DETAIL_EXPAND1(TARVIN_DETAIL_EXPAND1(TARVIN_DETAIL_EXPAND1(__VA_ARGS__))))
#define TARVIN_DETAIL_EXPAND1(...) \
  TARVIN_DETAIL_EXPAND0(           \
      TARVIN_DETAIL_EXPAND0(TARVIN_DETAIL_EXPAND0(TARVIN_DETAIL_EXPAND0(__VA_ARGS__))))
#define TARVIN_DETAIL_EXPAND0(...) __VA_ARGS__

// Quotes a text the way diagnostic forms show strings: "…" with \" \\ \n \r \t \0 escapes,
// \u{..} for other control characters and \xNN for bytes that are not UTF-8.
std::string debug_quote(std::string_view text);

template <FixedString Name, FixedString Template>
std::string TextCase<Name, Template>::debug() const {
  return fmt::format("{}({})", name, debug_quote(text));
}

}  // namespace tarvin::utils
