# Shuffles the map list, then starts the server; a failed shuffle stops
# here, and the server does not start. Put it in the server's folder,
# beside mapshuffle.exe and maps.master.txt.
Set-Location $PSScriptRoot
& .\mapshuffle.exe maps.master.txt maps.txt first_map.cfg
if ($LASTEXITCODE -ne 0) {
    Write-Output "The map list was not shuffled: the server is not started."
    exit 1
}
& .\server.exe +exec server.cfg
