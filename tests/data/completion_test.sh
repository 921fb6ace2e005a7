#!/usr/bin/env bash
# Loads quellivo-batch's completion into bash, and into zsh through its bash emulation, and
# asks it to complete command lines as each shell hands them over: the options, the formats
# read from the built program's --list-formats, folders after --to, file names (with blanks,
# and beginning with "-" after "--").
#   completion_test.sh PROGRAM_DIR COMPLETION_FILE
set -euo pipefail
programDir=$1 completion=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quellivo-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "completion test: $*" >&2; failures=$((failures + 1)); }

export PATH=$programDir:$PATH
mkdir "$work/files"
cd "$work/files"
mkdir folder 'my folder'
touch clip.avi 'my clip.mp4' -- -dash.avi

# The formats as the program lists them (first column), in the order the replies are sorted.
formats=$(quellivo-batch --list-formats | cut -d' ' -f1 | LC_ALL=C sort | paste -sd'|')
[[ $formats == *'|mp4|'* ]] || fail "quellivo-batch --list-formats gives no mp4: '$formats'"
mpFormats='mp3|mp4|mpeg1'
options='--decode|--encode|--help|--jobs|--list-formats|--to|--version'
# --jobs takes auto or a count up to the cores online.
jobCounts=$({ echo auto; seq 1 "$(getconf _NPROCESSORS_ONLN)"; } | LC_ALL=C sort | paste -sd'|')

# Command line (words split by "," as bash splits them; "=" is a word of its own, the last word
# is the one completed) -> the replies, sorted, joined by "|".
cases=(
  "quellivo-batch,--"                         "$options"
  "quellivo-batch,--l"                        "--list-formats"
  "quellivo-batch,--encode,-"                 "$options"
  "quellivo-batch,--decode,"                  "$formats"
  "quellivo-batch,--decode,mp"                "$mpFormats"
  "quellivo-batch,--decode,="                 "$formats"
  "quellivo-batch,--decode,=,mp"              "$mpFormats"
  "quellivo-batch,--decode=mp"                "--decode=mp3|--decode=mp4|--decode=mpeg1"
  "quellivo-batch,--decode,nothing"           ""
  "quellivo-batch,--encode,--to,"             "folder|my folder"
  "quellivo-batch,--to,=,my"                  "my folder"
  "quellivo-batch,--to=f"                     "--to=folder"
  "quellivo-batch,--jobs,a"                   "auto"
  "quellivo-batch,--jobs=a"                   "--jobs=auto"
  "quellivo-batch,--jobs,"                    "$jobCounts"
  "quellivo-batch,--jobs,2,-"                 "$options"
  "quellivo-batch,--jobs,2,cl"                "clip.avi"
  "quellivo-batch,--encode,"                  "-dash.avi|clip.avi|folder|my clip.mp4|my folder"
  "quellivo-batch,--encode,my"                "my clip.mp4|my folder"
  "quellivo-batch,--decode,mp4,--to,out,cl"   "clip.avi"
  "quellivo-batch,--encode,--,-"              "-dash.avi"
  "quellivo-batch,--to,--,-"                  "$options"
  "quellivo-batch,--decode,mp4,clip.avi,--"   "$options"
  "$work/missing/quellivo-batch,--decode,"    ""
)

# bash: the function called as bash calls it, with COMP_WORDS and COMP_CWORD set.
source "$completion"
complete -p quellivo-batch | grep -q -- '-F _quellivo_batch' || fail "bash: no completion registered for quellivo-batch"
bashComplete() {
  IFS=, read -r -a COMP_WORDS <<<"$1,"  # the trailing "," keeps an empty last word
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=${1//,/ } COMP_POINT=${#COMP_LINE} COMPREPLY=()
  _quellivo_batch "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2>"$work/stderr"
  [ ! -s "$work/stderr" ] || fail "bash: '$1' printed $(cat "$work/stderr")"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|'
}
for ((c = 0; c < ${#cases[@]}; c += 2)); do
  seen=$(bashComplete "${cases[c]}")
  [ "$seen" = "${cases[c + 1]}" ] || fail "bash: '${cases[c]}' completes to '$seen', not '${cases[c + 1]}'"
done

# zsh: through bashcompinit's compgen -F, as its _bash_complete calls it; zsh keeps "--to=x"
# whole, its compgen reads the word being completed from PREFIX, and its compadd keeps the
# replies that begin with that word. A machine without zsh skips this half and says so.
if ! command -v zsh >/dev/null; then
  echo "completion test: zsh is not installed; only bash was checked"
else
  zshCases=(
    "quellivo-batch,--"                "$options"
    "quellivo-batch,--decode,mp"       "$mpFormats"
    "quellivo-batch,--decode=mp"       "--decode=mp3|--decode=mp4|--decode=mpeg1"
    "quellivo-batch,--encode,my"       "my clip.mp4|my folder"
    "quellivo-batch,--encode,--,-"     "-dash.avi"
    "quellivo-batch,--jobs=a"          "--jobs=auto"
  )
  # shellcheck disable=SC2016
  zsh -f -c '
    autoload -U compinit && compinit -D -u
    autoload -U +X bashcompinit && bashcompinit
    source "$1"; shift
    (( ${+_comps[quellivo-batch]} )) || print -r -- "not registered"
    for line in "$@"; do
      words=("${(@s:,:)line}")
      (( CURRENT = $#words )); (( COMP_CWORD = CURRENT - 1 ))
      COMP_WORDS=("${words[@]}") PREFIX=${words[CURRENT]}
      replies=("${(@f)$(compgen -F _quellivo_batch -- "$PREFIX")}")
      replies=("${(@M)replies:#${(b)PREFIX}*}")
      print -r -- "${(j:|:)${(@o)replies}}"
    done' zsh "$completion" $(for ((c = 0; c < ${#zshCases[@]}; c += 2)); do printf '%s\n' "${zshCases[c]}"; done) \
    >"$work/zsh.out" 2>"$work/zsh.err" || fail "zsh ended with $? ($(cat "$work/zsh.err"))"
  [ ! -s "$work/zsh.err" ] || fail "zsh printed $(cat "$work/zsh.err")"
  mapfile -t zshSeen <"$work/zsh.out"
  [ "${zshSeen[0]:-}" != "not registered" ] || { fail "zsh: no completion registered for quellivo-batch"; zshSeen=("${zshSeen[@]:1}"); }
  for ((c = 0; c < ${#zshCases[@]}; c += 2)); do
    seen=${zshSeen[c / 2]:-}
    [ "$seen" = "${zshCases[c + 1]}" ] || fail "zsh: '${zshCases[c]}' completes to '$seen', not '${zshCases[c + 1]}'"
  done
fi

((failures == 0)) || exit 1
echo "completion test: bash$(command -v zsh >/dev/null && echo ' and zsh') complete quellivo-batch as expected"
