#include "vmqadmin/completion.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "config/schema/setting_keys.h"
#include "config/schema/settings.h"
#include "util/fd.h"
#include "util/log.h"
#include "vmqadmin/check.h"
#include "vmqadmin/command_line.h"
#include "vmqadmin/explain.h"
#include "vmqadmin/option_table.h"
#include "vmqadmin/vmqadmin.h"

namespace vmq::vmqadmin {
namespace {

// The words go into single-quoted bash texts and are split at blanks: every name and value of
// the tables is made of these characters, and a word that is not is left out.
bool isPlainWord(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

class Words {
 public:
  Words& operator<<(std::string_view w) {
    if (!isPlainWord(w)) return *this;
    if (!text_.empty()) text_ += ' ';
    text_ += w;
    return *this;
  }
  Words& operator<<(const std::vector<std::string>& ws) {
    for (const std::string& w : ws) *this << w;
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// The options whose value is a list separated by commas: the writer's two and the protocols.
bool takesCommaList(const OptionRow& o) {
  if (o.name == "generate-options" || o.name == "generate-sections") return true;
  return o.setting.key && o.setting.key->type == config::DisabledProtocolsType::kTypeName;
}

std::vector<std::string> sectionsOfSamples() {
  std::vector<std::string> names;
  for (const config::SectionInfo& s : config::Schema()) {
    if (s.id != config::SectionId::Default_LDAP) names.emplace_back(s.name);
  }
  return names;
}

// The words of each option's value that can be drawn from a list, by option name.
std::map<std::string, std::string, std::less<>> valueWords() {
  std::map<std::string, std::string, std::less<>> out;
  out["format"] = (Words() << "text" << "json").str();
  for (const OptionRow& o : OptionTable()) {
    Words w;
    if (o.name == "generate-options") {
      w << GenerateOptionWords();
    } else if (o.name == "generate-sections") {
      w << sectionsOfSamples();
    } else if (auto values = o.setting.key ? AllowedValuesOf(*o.setting.key) : std::nullopt) {
      // The public values, or the internal ones of a type that has no others.
      w << (values->shown.empty() ? values->internal : values->shown);
    } else if (o.bare) {
      w << "true" << "false";
    }
    if (!w.str().empty()) out[std::string(o.name)] = w.str();
  }
  return out;
}

constexpr std::string_view kFunctions = R"bash(
_vmqadmin_has() { [[ " $1 " == *" $2 "* ]]; }

# The server's options of the running edition, as VELMORA_QUORBIT_EDITION chooses it.
_vmqadmin_server_options() {
  if [[ ${VELMORA_QUORBIT_EDITION-} == cloud ]]; then
    echo "$_vmqadmin_options $_vmqadmin_options_cloud"
  else
    echo "$_vmqadmin_options $_vmqadmin_options_onprem"
  fi
}

# _vmqadmin_value NAME CUR: the value of the option NAME.
_vmqadmin_value() {
  local name=$1 cur=$2 prefix='' words
  if _vmqadmin_has "$_vmqadmin_paths" "$name"; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    [[ $name == generate-config && -z $cur ]] && COMPREPLY+=(-)
    return 0
  fi
  words=$(_vmqadmin_values "$name")
  if _vmqadmin_has "$_vmqadmin_lists" "$name" && [[ $cur == *,* ]]; then
    prefix=${cur%,*},
    cur=${cur##*,}
  fi
  mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$words" -- "$cur")
}

# _vmqadmin_names DASHES LIST: the names with their dashes.
_vmqadmin_names() {
  local n
  for n in $2; do printf '%s%s\n' "$1" "$n"; done
}

# _vmqadmin_option: opt becomes the option whose value is being completed (name without its
# dashes), bare 1 when the value follows "=": readline splits "-name=value" at "=", so the
# option is then a word or two before.
_vmqadmin_option() {
  opt='' bare=0
  if [[ $cur == = ]]; then
    opt=$prev bare=1 cur=''
  elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
    opt=${COMP_WORDS[COMP_CWORD - 2]} bare=1
  elif [[ $prev == -?* ]]; then
    opt=$prev
  fi
  name=${opt#-}
  name=${name#-}
}

_vmqadmin() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' opt bare name
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$_vmqadmin_commands" -- "$cur")
    return 0
  fi
  _vmqadmin_option
  case ${COMP_WORDS[1]} in
  explain)
    if [[ $opt == -* && $name == format ]]; then
      _vmqadmin_value format "$cur"
    elif [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--format' -- "$cur")
    elif [[ $cur == *.* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$_vmqadmin_settings" -- "$cur")
    else
      # A section, which a dot and a key may follow.
      compopt -o nospace 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -W "$_vmqadmin_sections" -- "$cur")
    fi
    ;;
  configure | prepare | launcher)
    # A yes/no option takes its value only after "=".
    if [[ $opt == -* ]] && _vmqadmin_has "$(_vmqadmin_server_options) format" "$name" &&
      { ((bare)) || ! _vmqadmin_has "$_vmqadmin_bare" "$name"; }; then
      _vmqadmin_value "$name" "$cur"
    elif [[ $cur == --* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(_vmqadmin_names -- "$(_vmqadmin_server_options) $_vmqadmin_own_long")" -- "$cur")
    elif [[ -z $cur || $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(_vmqadmin_names - "$(_vmqadmin_server_options) $_vmqadmin_own_short")
$(_vmqadmin_names -- "$_vmqadmin_own_long")" -- "$cur")
    fi
    ;;
  esac
  return 0
}
complete -F _vmqadmin vmqadmin
)bash";

}  // namespace

std::string BashCompletionScript() {
  Words commands, common, cloud, onPremises, bare, paths, lists;
  for (const CommandRow& c : kCommands) commands << c.name;
  for (const OptionRow& o : OptionTable()) {
    (o.edition == Edition::Cloud ? cloud : o.edition == Edition::OnPremises ? onPremises : common) << o.name;
    if (o.bare) bare << o.name;
    if (IsPathOption(o.name)) paths << o.name;
    if (takesCommaList(o)) lists << o.name;
  }
  // vmqadmin's own options: one letter with one dash, the others with two, as its usage shows.
  Words ownShort, ownLong;
  for (const std::string& name : OptionNames()) {
    const bool server = std::any_of(OptionTable().begin(), OptionTable().end(),
                                    [&name](const OptionRow& o) { return o.name == name; });
    if (server) continue;
    (name.size() == 1 ? ownShort : ownLong) << name;
    if (name != "format") bare << name;
  }
  Words sections, settings;
  for (const config::SectionInfo& s : config::Schema()) {
    sections << s.name;
    for (const config::KeyInfo& k : s.keys) settings << std::string(s.name) + "." + std::string(k.name);
  }

  std::string out =
      "# bash completion for vmqadmin, the Velmora Quorbit administrator's command.\n"
      "# Made by \"vmqadmin --bash-completion\" from the command's own tables (its commands, the\n"
      "# server's options, the configuration's sections, keys and values); make it again, do not edit.\n\n";
  const auto assign = [&out](std::string_view name, const Words& w) {
    out += "_vmqadmin_" + std::string(name) + "='" + w.str() + "'\n";
  };
  assign("commands", commands);
  assign("options", common);
  assign("options_cloud", cloud);
  assign("options_onprem", onPremises);
  assign("own_short", ownShort);
  assign("own_long", ownLong);
  assign("bare", bare);
  assign("paths", paths);
  assign("lists", lists);
  assign("sections", sections);
  assign("settings", settings);
  out += "\n# _vmqadmin_values NAME: the words the value of the option NAME is drawn from.\n";
  out += "_vmqadmin_values() {\n  case $1 in\n";
  for (const auto& [name, words] : valueWords()) out += "  " + name + ") echo '" + words + "' ;;\n";
  out += "  esac\n}\n";
  out += kFunctions;
  return out;
}

int PrintBashCompletion() {
  if (auto st = util::WriteAll(STDOUT_FILENO, BashCompletionScript(), "standard output"); !st) {
    util::LogLine(st.error().Message());
    return 1;
  }
  return 0;
}

}  // namespace vmq::vmqadmin
