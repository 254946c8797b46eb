// The server instructions and the prompts.
#include "mcp/prompts.h"

#include "platform/unicode.h"
#include "records/compiled_in.h"

namespace zelvane::mcp {
namespace {

// Builds the server instructions for a project namespace, and lists and renders the prompts. The
// listing and the rendering read the same toml::prompt_spec_list(), so a name from the one is
// known to the other. Rendering fills the namespace into the prompt's text, adds the client's
// argument if there is one, and wraps the whole as a single user message.
constexpr std::string_view kInstructionsBase =
    "Zelvane gives you branchable memory: store and recall things, and \xE2\x80\x94 the part that matters "
    "\xE2\x80\x94 fork the whole of memory before a risky step, then merge it if the attempt worked or discard "
    "it if it did not. Forking costs the same whatever memory holds, so fork freely: it is cheaper than being "
    "careful. Writes on a fork are invisible to the branch you came from until you merge, and discarding leaves "
    "that branch exactly as it was. You can also read memory as it was at any earlier point.\n\n"
    "What you store is kept on disk and is still there next time, so memory you write in one session is memory "
    "you can recall in the next. Other clients can be using the same memory at the same time, and will see what "
    "you write; each of you keeps your own current branch, so switching branches never moves anybody else.";

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as an empty text matches
// at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string server_instructions(std::string_view ns) {
  // Copied into a string so that it can be joined with + below. For the namespace `demo` the text
  // names keys such as `demo:decision:<topic>`.
  std::string n(ns);
  std::string text(kInstructionsBase);
  text += "\n\nThis session's project namespace is `" + n +
          "`. Keep what you record about this project under it, with colons between the parts: each decision "
          "and its reason under `" +
          n + ":decision:<topic>`, open tasks under `" + n +
          ":task:<id>`. Call zelvane_resume when you start, to pick up what earlier agents decided and did, and "
          "zelvane_handoff before you stop, so the next one can continue from you. Fork before anything risky, "
          "merge if it worked, discard if it did not. Other projects share this store under their own names, "
          "and keys without a project in front are still there for the tools that take a key.";
  return text;
}

Json prompt_list_json() {
  Json list = Json::array();
  for (const auto& prompt : toml::prompt_spec_list()) {
    Json entry = Json::object();
    entry["name"] = prompt.name;
    entry["description"] = prompt.description;
    // A prompt without an argument gets no `arguments` member at all, rather than an empty list.
    if (prompt.argument) {
      Json argument = Json::object();
      argument["name"] = *prompt.argument;
      argument["description"] = prompt.argument_description.value_or("");
      // Matches render_prompt, which renders the prompt without the argument when it is not given.
      argument["required"] = false;
      entry["arguments"] = Json::array({std::move(argument)});
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// Fails only for an unknown name, with a text that lists the known ones. Arguments that are
// missing, blank or of the wrong kind are passed over without an error.
Result<Json, std::string> render_prompt(std::string_view name, const Json& arguments, std::string_view ns) {
  const auto& known = toml::prompt_spec_list();
  // Points into the prompt list and does not own the entry.
  const toml::prompts::Spec* prompt = nullptr;
  for (const auto& s : known) {
    if (s.name == name) {
      prompt = &s;
      break;
    }
  }
  if (prompt == nullptr) {
    std::string names;
    for (const auto& s : known) names += (names.empty() ? "" : ", ") + s.name;
    return Err("there is no prompt `" + std::string(name) + "`; the prompts are: " + names);
  }
  // Done before the client's argument is appended, so a "{project}" typed by the client stays as
  // it was written.
  std::string text = replace_all(prompt->text, "{project}", ns);
  // Both the argument and its label must be there: without a label the client's value is not used.
  if (prompt->argument && prompt->label && arguments.is_object()) {
    auto value = arguments.find(*prompt->argument);
    if (value != arguments.end() && value->is_string()) {
      std::string_view given = platform::trim_whitespace(value->get_ref<const std::string&>());
      // A blank value counts as not given, so that no label is left with nothing after it.
      if (!given.empty()) {
        text += "\n\n" + *prompt->label + ": ";
        text += given;
      }
    }
  }
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json result = Json::object();
  // Taken from the prompt as it stands; "{project}" is replaced only in the text.
  result["description"] = prompt->description;
  result["messages"] = Json::array({std::move(message)});
  return result;
}

}  // namespace zelvane::mcp
