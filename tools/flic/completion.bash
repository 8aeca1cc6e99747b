# Bash completion for flic: the commands, each command's options, the
# values of --resize and --palette, and file names. `make install` puts it where
# bash-completion finds it (share/bash-completion/completions/flic).

_flic_options() {
    case $1 in
        info) echo "--json --max-pixels" ;;
        decode) echo "-o --output --max-pixels" ;;
        export) echo "--pages --transparent --max-pixels" ;;
        gif) echo "--pages --loop --delay --fps --scale --transparent --jobs --max-pixels" ;;
        stamp) echo "--max-pixels" ;;
        create) echo "--speed --stamp --force --resize --dither --no-dither --transparent" \
                     "--palette --raw --keep-partial --jobs --no-wait" ;;
        convert) echo "--palette --dither --no-dither --jobs --force --no-wait --max-pixels" ;;
        append) echo "--resize --dither --no-dither --transparent --palette --raw" \
                     "--keep-partial --jobs --no-wait --max-pixels" ;;
        insert|replace)
            echo "--stamp --no-stamp --resize --dither --no-dither --transparent --palette" \
                 "--jobs --no-wait --max-pixels" ;;
        delete) echo "--no-stamp --force --no-wait --max-pixels" ;;
        speed) echo "--no-wait --max-pixels" ;;
    esac
}

_flic() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="info decode export gif stamp create convert append insert replace delete speed demo help"
    local everywhere="--module --quiet --help --version"
    # Options followed by a value.
    local valued="--module -o --output --pages --loop --speed --delay --fps --scale"
    valued+=" --jobs -j --resize --max-pixels --transparent --palette --raw"
    COMPREPLY=()
    case $prev in
        --resize) COMPREPLY=($(compgen -W "fit fill stretch" -- "$cur")); return ;;
        --palette)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -W "page shared" -- "$cur") $(compgen -f -- "$cur")); return ;;
        --module|-o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --pages|--loop|--speed|--delay|--fps|--scale|--jobs|-j|--max-pixels|--transparent|--raw)
            return ;;
    esac
    # The command is the first word that is neither an option nor its value.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        local word=${COMP_WORDS[i]}
        if [[ " $valued " == *" $word "* ]]; then
            ((i++))
        elif [[ $word != -* ]]; then
            command=$word
            break
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_flic_options "$command") $everywhere" -- "$cur"))
    elif [[ -z $command || $command == help ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _flic flic
