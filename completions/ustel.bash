# bash completion for ustel                                  -*- shell-script -*-
#
# Commands, options, the registered site names where a command takes NAME
# (asked of `ustel __complete names` at each Tab, so a site registered a
# moment ago is offered), folders for --path and register's PATH, and the
# site's content folders for new's FILE (`ustel __complete folders`).
# Needs nothing but bash itself.

_ustel_names() {
    local ustel=$1 cur=$2 name quoted
    while IFS= read -r name; do
        [[ $name == "$cur"* ]] || continue
        printf -v quoted '%q' "$name"
        COMPREPLY+=("$quoted")
    done < <("$ustel" __complete names 2>/dev/null)
}

# The folders below pages/ and posts/ of the site that NAME ($2) or --path
# ($3) selects, for a file that `ustel new` is to create.
_ustel_content_folders() {
    local ustel=$1 name=$2 path=$3 cur=$4 folder
    compopt -o nospace 2>/dev/null
    while IFS= read -r folder; do
        COMPREPLY+=("$folder")
    done < <("$ustel" __complete folders "$name" "$path" "$cur" 2>/dev/null)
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

    local commands="register delete view build serve new fetch-deps"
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
        register) options="--offline --help"; takes_name=0 ;;
        delete) options="--yes --help" ;;
        view) options="--help" ;;
        build) options="--path --strict --help" ;;
        serve) options="--path --host --allow-host --port --strict --poll --help" ;;
        new) options="--path --help" ;;
        fetch-deps) options="--path --offline --help" ;;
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
    local given=0 first= path=
    for ((i = command_at + 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --path)
                ((i++))
                [[ ${COMP_WORDS[i]} == "=" ]] && ((i++))
                path=${COMP_WORDS[i]}
                ;;
            --host | --allow-host | --port) ((i++)) ;;
            -* | =) ;;
            *) [[ ${COMP_WORDS[i - 1]} == "=" ]] || { ((given++)); first=${COMP_WORDS[i]}; } ;;
        esac
    done
    if [[ $command == new ]]; then
        # new [NAME] FILE: the first word may be either.
        if ((given == 0)); then
            _ustel_content_folders "$ustel" "" "$path" "$cur"
            [[ $cur == */* ]] || _ustel_names "$ustel" "$cur"
        elif ((given == 1)); then
            _ustel_content_folders "$ustel" "$first" "$path" "$cur"
        fi
    elif ((given == 0 && takes_name)); then
        _ustel_names "$ustel" "$cur"
    elif ((given == 1)) && [[ $command == register ]]; then
        _ustel_folders "$cur"
    fi
}

complete -F _ustel ustel
