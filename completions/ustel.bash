# bash completion for ustel                                  -*- shell-script -*-
#
# Commands, options, the registered site names where a command takes NAME
# (asked of `ustel __complete names` at each Tab, so a site registered a
# moment ago is offered), and folders for --path and register's PATH.
# Needs nothing but bash itself.

_ustel_names() {
    local ustel=$1 cur=$2 name quoted
    while IFS= read -r name; do
        [[ $name == "$cur"* ]] || continue
        printf -v quoted '%q' "$name"
        COMPREPLY+=("$quoted")
    done < <("$ustel" __complete names 2>/dev/null)
}

_ustel_folders() {
    local cur=$1 dir
    compopt -o filenames 2>/dev/null
    while IFS= read -r dir; do
        COMPREPLY+=("$dir")
    done < <(compgen -d -- "$cur")
}

_ustel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local ustel=${COMP_WORDS[0]}
    [[ $ustel == "~/"* ]] && ustel=$HOME/${ustel#"~/"}
    COMPREPLY=()

    # bash splits "--path=dir" at the "=".
    if [[ $cur == "=" ]]; then
        cur=
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    local commands="register delete view build serve fetch-deps"
    local i command= command_at=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            -*) ;;
            *) command=${COMP_WORDS[i]}; command_at=$i; break ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "--version --help $commands" -- "$cur"))
        return
    fi

    local options takes_name=1
    case $command in
        register) options="--help"; takes_name=0 ;;
        delete) options="--yes --help" ;;
        view) options="--help" ;;
        build) options="--path --strict --help" ;;
        serve) options="--path --host --allow-host --port --strict --poll --help" ;;
        fetch-deps) options="--path --help" ;;
        *) return ;;
    esac

    case $prev in
        --path) _ustel_folders "$cur"; return ;;
        --host | --allow-host | --port) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # Which positional argument the word under the cursor is.
    local given=0
    for ((i = command_at + 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --path | --host | --allow-host | --port) ((i++)) ;;
            -* | =) ;;
            *) [[ ${COMP_WORDS[i - 1]} == "=" ]] || ((given++)) ;;
        esac
    done
    if ((given == 0 && takes_name)); then
        _ustel_names "$ustel" "$cur"
    elif ((given == 1)) && [[ $command == register ]]; then
        _ustel_folders "$cur"
    fi
}

complete -F _ustel ustel
