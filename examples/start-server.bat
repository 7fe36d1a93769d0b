@echo off
rem Shuffles the map list, then starts the server; a failed shuffle stops
rem here, and the server does not start. Put it in the server's folder,
rem beside mapshuffle.exe and maps.master.txt.
cd /d "%~dp0"
mapshuffle.exe maps.master.txt maps.txt first_map.cfg
if errorlevel 1 (
    echo The map list was not shuffled: the server is not started.
    exit /b 1
)
server.exe +exec server.cfg
