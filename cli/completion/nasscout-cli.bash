# bash completion for nasscout-cli
# Installed as bash-completion/completions/nasscout-cli; works when sourced on its own too.

_nasscout_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options="--timeout --json --csv --watch --raw --single-interface --target
                   --target-file --sort --interface --diagnose --log --verbose --no-remember --all-storage --wake
                   --publish --site --summary-interval --ha-discovery --ha-forget --from --password-file --ca-file --cert --key
                   -h --help -V --version"

    case $prev in
        --timeout | --summary-interval)
            COMPREPLY=($(compgen -W "1 3 5 11 30 60" -- "$cur"))
            return
            ;;
        --log)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --interface)
            COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur"))
            return
            ;;
        --target)
            COMPREPLY=($(compgen -A hostname -- "$cur"))
            return
            ;;
        --wake | --site)
            return
            ;;
        --publish | --from)
            COMPREPLY=($(compgen -W "mqtt:// mqtts://" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --sort)
            COMPREPLY=($(compgen -W "ip host vendor" -- "$cur"))
            return
            ;;
        --password-file | --ca-file | --target-file | --cert | --key)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac
    case $cur in
        --log=*)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "${cur#--log=}"))
            return
            ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _nasscout_cli nasscout-cli
