# fish completion for nasscout-cli

complete -c nasscout-cli -f
complete -c nasscout-cli -s h -l help -d 'Show the options and exit'
complete -c nasscout-cli -s V -l version -d 'Show the version and exit'
complete -c nasscout-cli -l timeout -x -a '1 3 5 11 30 60' -d 'Search this long (seconds)'
complete -c nasscout-cli -l json -d 'Print JSON instead of a table'
complete -c nasscout-cli -l csv -d 'Print CSV instead of a table'
complete -c nasscout-cli -l watch -d 'Keep searching; print every change of the list'
complete -c nasscout-cli -l raw -d 'Also print every record before the vendor filter'
complete -c nasscout-cli -l single-interface -d 'No per-interface search workers'
complete -c nasscout-cli -l target -x -a '(__fish_print_hostnames)' -d 'Also search this address, host name or block'
complete -c nasscout-cli -l interface -x -a '(__fish_print_interfaces)' -d 'Search only on this interface; with --wake: send on it'
complete -c nasscout-cli -l diagnose -d 'Search once, then report what worked and why not'
complete -c nasscout-cli -l log -x -a '(__fish_complete_directories)' -d 'Write the library log into DIR/'
complete -c nasscout-cli -l verbose -d 'Show the library and registry lines on stderr'
complete -c nasscout-cli -l no-remember -d 'Do not remember the devices listed'
complete -c nasscout-cli -l wake -x -d 'Wake a remembered device (id or MAC) with Wake-on-LAN'
complete -c nasscout-cli -l publish -x -a 'mqtt:// mqtts://' -d 'With --watch: keep the list at an MQTT broker'
complete -c nasscout-cli -l site -x -d 'With --publish: the site name (default: the host name)'
complete -c nasscout-cli -l summary-interval -x -d "With --publish: refresh the site summary this often"
complete -c nasscout-cli -l ha-forget -x -d 'With --ha-discovery: remove the Home Assistant entity of a device'
complete -c nasscout-cli -l ha-discovery -d 'With --publish: also publish Home Assistant discovery'
complete -c nasscout-cli -l from -x -a 'mqtt:// mqtts://' -d "List every site's devices from an MQTT broker"
complete -c nasscout-cli -l password-file -r -F -d 'The broker password is the first line of FILE'
complete -c nasscout-cli -l cert -r -F -d 'With mqtts://: a client certificate for the broker'
complete -c nasscout-cli -l key -r -F -d 'With --cert: the certificate private key'
complete -c nasscout-cli -l ca-file -r -F -d 'With mqtts://: trust the broker through this CA file'
