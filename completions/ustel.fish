# fish completion for ustel: commands, options, the registered site names
# where a command takes NAME (asked of `ustel __complete names` at each Tab),
# folders for --path and register's PATH, and the site's content folders
# for new's FILE (asked of `ustel __complete folders`).

function __ustel_names
    set -l program (commandline -opc)[1]
    command $program __complete names 2>/dev/null
end

# The folders below pages/ and posts/ of the site that the NAME and --path
# given so far select, for a file that `ustel new` is to create.
function __ustel_content_folders
    set -l words (commandline -opc)
    set -l program $words[1]
    set -e words[1..2]
    set -l name ''
    set -l path ''
    set -l skip 0
    for word in $words
        if test $skip = 1
            set path $word
            set skip 0
        else if test $word = --path
            set skip 1
        else if string match -q -- '--path=*' $word
            set path (string replace -- '--path=' '' $word)
        else if not string match -q -- '-*' $word
            set name $word
        end
    end
    command $program __complete folders $name $path (commandline -ct) 2>/dev/null
end

# True when the command line so far holds a command and only `count` further
# arguments that are not options (nor an option's value).
function __ustel_argument_count
    set -l words (commandline -opc)
    set -e words[1]
    set -l seen 0
    set -l skip 0
    for word in $words
        if test $skip = 1
            set skip 0
        else if contains -- $word --path --host --allow-host --port
            set skip 1
        else if not string match -q -- '-*' $word
            set seen (math $seen + 1)
        end
    end
    # The command itself is the first of them.
    test (math $seen - 1) = $argv[1]
end

set -l commands register delete view build serve new fetch-deps
complete -c ustel -f
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show version and exit.'
complete -c ustel -l help -d 'Show this message and exit.'

complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a register -d 'Register a site by NAME at PATH'
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a delete -d 'Remove a registered site'
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a view -d 'List all registered sites, or show details for NAME'
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a build -d 'Build nav.yml and search.json for a site'
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a serve -d 'Preview a site locally, rebuilt on every save'
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a new -d 'Create a page or post with a front matter'
complete -c ustel -n "not __fish_seen_subcommand_from $commands" -a fetch-deps -d 'Download external JS/CSS for offline use'

complete -c ustel -n "__fish_seen_subcommand_from delete view build serve fetch-deps; and __ustel_argument_count 0" -a '(__ustel_names)' -d 'registered site'
complete -c ustel -n "__fish_seen_subcommand_from register; and __ustel_argument_count 1" -a '(__fish_complete_directories)'
complete -c ustel -n "__fish_seen_subcommand_from new; and __ustel_argument_count 0" -a '(__ustel_names)' -d 'registered site'
complete -c ustel -n "__fish_seen_subcommand_from new; and __ustel_argument_count 0" -a '(__ustel_content_folders)'
complete -c ustel -n "__fish_seen_subcommand_from new; and __ustel_argument_count 1" -a '(__ustel_content_folders)'

complete -c ustel -n "__fish_seen_subcommand_from delete" -l yes -d 'Confirm without asking (for scripts)'
complete -c ustel -n "__fish_seen_subcommand_from register" -l offline -d 'Copy the installed starter template instead of downloading it'
complete -c ustel -n "__fish_seen_subcommand_from fetch-deps" -l offline -d 'Copy the files installed with ustel instead of downloading them'
complete -c ustel -n "__fish_seen_subcommand_from build serve new fetch-deps" -l path -r -a '(__fish_complete_directories)' -d 'Path to site root'
complete -c ustel -n "__fish_seen_subcommand_from build serve" -l strict -d 'Exit with status 1 when the build printed any warning'
complete -c ustel -n "__fish_seen_subcommand_from serve" -l host -r -f -d 'Address to listen on (default: 127.0.0.1)'
complete -c ustel -n "__fish_seen_subcommand_from serve" -l allow-host -r -f -d 'Also answer requests for this host name (repeatable)'
complete -c ustel -n "__fish_seen_subcommand_from serve" -l port -r -f -d 'Port to listen on (default: 8000)'
complete -c ustel -n "__fish_seen_subcommand_from serve" -l poll -d 'Look for changes every half second (for network shares)'
