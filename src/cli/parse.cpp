// Entry points of the command-line model. See parse.h.
#include "cli/parse.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "cli/convert.h"
#include "cli/help.h"
#include "cli/matcher.h"
#include "cli/command_table.h"
#include "zelvane/utf8.h"

namespace zelvane::cli {
namespace {

std::string program_name(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The argument with each invalid byte shown as \xNN.
std::string escaped_bytes(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (decode_utf8(s, i) < 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++i;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// Refuses the first word that is not valid UTF-8; `first_number` is the
// 1-based position of words[0] among the arguments. The refusal is one line:
// no usage follows it, since the words could not be matched at all.
Status<ParseError> check_utf8(std::span<const std::string> words, size_t first_number) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (is_valid_utf8(words[i])) continue;
    std::string message = "invalid UTF-8 was detected in argument " + std::to_string(i + first_number) + ": '" +
                          escaped_bytes(words[i]) + "'";
    std::string rendered = "error: " + message + "\n";
    return Err(ParseError{ParseErrorKind::kInvalidUtf8, std::move(message), std::move(rendered)});
  }
  return {};
}

CommandPath root_path(const CommandSpec& root, std::string program) {
  CommandPath p;
  p.chain.push_back(&root);
  p.names.push_back(std::move(program));
  return p;
}

ParseError with_context(const CommandPath& path, ConvertError e) {
  return make_error(path, e.kind, std::move(e.message));
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

Result<Cli, ParseError> parse_cli_args(std::span<const std::string> argv) {
  const CommandSpec& root = cli_command();
  std::string program = argv.empty() ? std::string("zelvane") : program_name(argv[0]);
  std::span<const std::string> words = argv.empty() ? argv : argv.subspan(1);
  CommandPath path = root_path(root, program);
  ZELVANE_TRY(check_utf8(words, 1));
  auto matched = match_arguments(root, program, words);
  if (!matched.ok()) return Err(std::move(matched).error());
  auto global = global_args_from_matches(*matched);
  if (!global.ok()) return Err(with_context(path, std::move(global).error()));
  auto command = command_from_matches(*matched);
  if (!command.ok()) return Err(with_context(path, std::move(command).error()));
  return Cli{std::move(global).value(), std::move(command).value()};
}

ParseOutcome parse_command_line(std::span<const std::string> argv) {
  auto parsed = parse_cli_args(argv);
  if (parsed.ok()) return ParseOutcome{std::move(parsed).value()};
  const ParseError& e = parsed.error();
  return ParseOutcome{ParseOutcome::Print{
      e.rendered, e.to_stdout() ? ParseOutcome::Stream::kStdout : ParseOutcome::Stream::kStderr,
      e.exit_status()}};
}

Result<ScriptLine, ParseError> parse_script_line(std::span<const std::string> words) {
  const CommandSpec& root = script_line_command();
  CommandPath path = root_path(root, "");
  ZELVANE_TRY(check_utf8(words, 1));
  auto matched = match_arguments(root, "", words);
  if (!matched.ok()) return Err(std::move(matched).error());
  ScriptLine line{ScriptGlobalArgs{}, Command{}};
  auto global = script_global_args_from_matches(*matched);
  if (!global.ok()) return Err(with_context(path, std::move(global).error()));
  line.global = std::move(global).value();
  auto command = command_from_matches(*matched);
  if (!command.ok()) return Err(with_context(path, std::move(command).error()));
  line.command = std::move(command).value();
  return line;
}

std::optional<ScriptLine> plain_put_line(std::span<const std::string> words) {
  if (words.size() != 3 || words[0] != "put") return std::nullopt;
  for (size_t i = 1; i < 3; ++i)
    if (words[i].empty() || words[i].front() == '-' || !is_valid_utf8(words[i])) return std::nullopt;
  return ScriptLine{ScriptGlobalArgs{}, Command(command::Put{words[1], words[2]})};
}

namespace {

// How read_plain_put takes each byte outside single quotes: as part of a
// word, as white space between words, as the start of a quoted run, or as
// something only the splitter reads (another quote, a backslash, a comment
// sign, or a byte of a longer UTF-8 sequence, which may be white space).
enum class PlainByte : uint8_t { kWord, kSpace, kQuote, kOther };
constexpr std::array<PlainByte, 256> kPlainBytes = [] {
  std::array<PlainByte, 256> kinds{};
  for (size_t c = 0x80; c < kinds.size(); ++c) kinds[c] = PlainByte::kOther;
  for (unsigned char c : {'"', '\\', '#'}) kinds[c] = PlainByte::kOther;
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) kinds[c] = PlainByte::kSpace;
  kinds['\''] = PlainByte::kQuote;
  return kinds;
}();

}  // namespace

bool read_plain_put(std::string_view line, command::Put& put) {
  const auto kind = [&](size_t at) { return kPlainBytes[static_cast<unsigned char>(line[at])]; };
  size_t i = 0;
  const auto skip_space = [&] {
    const size_t from = i;
    while (i < line.size() && kind(i) == PlainByte::kSpace) ++i;
    return i > from;
  };
  // One word from i: plain runs and single-quoted runs up to white space or
  // the end. False for anything the fast reading does not take.
  const auto word = [&](std::string& out) {
    while (i < line.size()) {
      switch (kind(i)) {
        case PlainByte::kSpace:
          return true;
        case PlainByte::kOther:
          return false;
        case PlainByte::kQuote: {
          const size_t close = line.find('\'', i + 1);
          if (close == std::string_view::npos) return false;
          out.append(line.substr(i + 1, close - i - 1));
          i = close + 1;
          break;
        }
        case PlainByte::kWord: {
          const size_t from = i;
          while (i < line.size() && kind(i) == PlainByte::kWord) ++i;
          out.append(line.substr(from, i - from));
          break;
        }
      }
    }
    return true;
  };
  skip_space();
  if (line.substr(i, 3) != "put") return false;
  i += 3;
  if (!skip_space()) return false;
  put.key.clear();
  put.value.clear();
  if (!word(put.key) || !skip_space() || !word(put.value)) return false;
  skip_space();
  if (i != line.size()) return false;
  for (const std::string* w : {&put.key, &put.value})
    if (w->empty() || w->front() == '-' || !is_valid_utf8(*w)) return false;
  return true;
}

Result<std::vector<std::string>, std::string> split_script_line(std::string_view line) {
  enum class Quote { kNone, kSingle, kDouble } quote = Quote::kNone;
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  constexpr std::string_view kUnclosed = "line ends inside an unclosed quote";
  constexpr std::string_view kBackslash = "line ends with a trailing backslash";
  size_t i = 0;
  // Reads the character at i (a whole UTF-8 sequence, or one stray byte).
  auto next_char = [&](uint32_t& cp) -> std::string_view {
    const size_t start = i;
    if (static_cast<unsigned char>(line[i]) < 0x80) {
      cp = static_cast<unsigned char>(line[i++]);
      return line.substr(start, 1);
    }
    const int32_t c = decode_utf8(line, i);
    if (c < 0) {
      cp = 0xFFFFFFFF;  // a stray byte: kept as it is, never white space
      ++i;
    } else {
      cp = static_cast<uint32_t>(c);
    }
    return line.substr(start, i - start);
  };
  // The end of the run from `i` that a state takes in as it is: inside single
  // quotes everything to the closing quote; outside quotes the ASCII bytes
  // that are neither quotes, a backslash nor white space.
  auto plain_run_end = [&] {
    if (quote == Quote::kSingle) return std::min(line.find('\'', i), line.size());
    size_t end = i;
    if (quote == Quote::kNone) {
      while (end < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[end]);
        if (c >= 0x80 || c == '\'' || c == '"' || c == '\\' || is_white_space(c)) break;
        ++end;
      }
    }
    return end;
  };
  while (i < line.size()) {
    if (const size_t end = plain_run_end(); end > i) {
      if (quote == Quote::kNone) started = true;
      word.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    uint32_t cp;
    std::string_view ch = next_char(cp);
    switch (quote) {
      case Quote::kSingle:
        if (cp == '\'') quote = Quote::kNone;
        else word += ch;
        break;
      case Quote::kDouble:
        if (cp == '"') {
          quote = Quote::kNone;
        } else if (cp == '\\') {
          if (i >= line.size()) return Err(std::string(kBackslash));
          word += next_char(cp);
        } else {
          word += ch;
        }
        break;
      case Quote::kNone:
        if (cp == '\'') {
          started = true;
          quote = Quote::kSingle;
        } else if (cp == '"') {
          started = true;
          quote = Quote::kDouble;
        } else if (cp == '\\') {
          if (i >= line.size()) return Err(std::string(kBackslash));
          started = true;
          word += next_char(cp);
        } else if (is_white_space(cp)) {
          if (started) {
            words.push_back(std::move(word));
            word.clear();
            started = false;
          }
        } else {
          started = true;
          word += ch;
        }
        break;
    }
  }
  if (quote != Quote::kNone) return Err(std::string(kUnclosed));
  if (started) words.push_back(std::move(word));
  return words;
}

}  // namespace zelvane::cli
