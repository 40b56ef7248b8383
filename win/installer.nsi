; The installer of velmora for 64-bit Windows, made with makensis by the Windows build:
; velmora.scr, velmora.exe and the demo island under %ProgramFiles%\velmora, offered as the
; screensaver, with an uninstaller. /S installs without a word.
; makensis -DBUILD=<build folder> -DSOURCE=<win folder> -DOUTFILE=<installer> installer.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\velmora"
!define DESKTOP "Control Panel\Desktop"

Name "Velmora"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\velmora"
InstallDirRegKey HKLM "${KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Velmora and the demo island" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BUILD}/velmora.scr"
  File "${BUILD}/velmora.exe"
  File "/oname=README.txt" "${SOURCE}/README-windows.txt"
  SetOutPath "$INSTDIR\demo"
  File "${BUILD}/demo/RESOURCE.*"
  File "${BUILD}/demo/sound*.wav"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${KEY}" "DisplayName" "Velmora"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "0.1.0"
  WriteRegStr HKLM "${KEY}" "Publisher" "velmora developers"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\velmora.scr"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

Section "Use Velmora as the screensaver" SecSaver
  WriteRegStr HKCU "${DESKTOP}" "SCRNSAVE.EXE" "$INSTDIR\velmora.scr"
  WriteRegStr HKCU "${DESKTOP}" "ScreenSaveActive" "1"
SectionEnd

Section "Uninstall"
  ; The screensaver goes back to none only when it is still this one.
  ReadRegStr $0 HKCU "${DESKTOP}" "SCRNSAVE.EXE"
  StrCmp $0 "$INSTDIR\velmora.scr" 0 +2
    DeleteRegValue HKCU "${DESKTOP}" "SCRNSAVE.EXE"
  Delete "$INSTDIR\velmora.scr"
  Delete "$INSTDIR\velmora.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\demo\RESOURCE.*"
  Delete "$INSTDIR\demo\sound*.wav"
  RMDir "$INSTDIR\demo"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "Software\velmora"
  DeleteRegKey HKLM "${KEY}"
  ; The story day and the user's own data in %LOCALAPPDATA%\velmora stay.
SectionEnd
