# bash completion for tovalin-cli                          -*- shell-script -*-

_tovalin_cli() {
  local cur prev words cword split
  _init_completion -s || return

  local subcommands="probe list split-time split-size split-silence split-chapters merge"
  local media='@(mp4|mov|mkv|mp3|wav|m4a|aac|ogg|webm|flac|m4v|3gp|ts|m2ts|mts|avi|ogv|flv|oga|opus|mka|aiff|aif|caf|gsm|ac3|mp2|wma|MP4|MOV|MKV|MP3|WAV|M4A|AAC|OGG|WEBM|FLAC|M4V|3GP|TS|M2TS|MTS|AVI|OGV|FLV|OGA|OPUS|MKA|AIFF|AIF|CAF|GSM|AC3|MP2|WMA)'
  local common="--mode --output -o --json --quiet -q --dry-run -n --verbose -v --help -h"

  local sub="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      probe | list | split-time | split-size | split-silence | split-chapters | merge)
        sub=${words[i]}
        break
        ;;
    esac
  done

  if [[ -z $sub ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help -h --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    fi
    return
  fi

  case $prev in
    --mode)
      # A merge joins whole files: it has no exact mode.
      if [[ $sub == merge ]]; then
        COMPREPLY=($(compgen -W "fast compatible" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "fast exact compatible" -- "$cur"))
      fi
      return
      ;;
    -o | --output)
      _filedir -d
      return
      ;;
    -s | --seconds | --min-silence | -b | --max-bytes | --threshold-db | --pause-window | --per)
      # A value the user types: nothing to offer.
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    local options
    case $sub in
      probe) options="--json --help -h" ;;
      list) options="--json --null -0 --help -h" ;;
      split-time) options="--seconds -s --at-pauses --threshold-db --min-silence --pause-window $common" ;;
      split-size) options="--max-bytes -b --at-pauses --threshold-db --min-silence --pause-window $common" ;;
      split-silence) options="--threshold-db --min-silence $common" ;;
      split-chapters) options="--per $common" ;;
      merge) options="--no-input-chapters $common" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  case $sub in
    list) _filedir -d ;;
    *) _filedir "$media" ;;
  esac
} &&
  complete -F _tovalin_cli tovalin-cli

# ex: filetype=sh
