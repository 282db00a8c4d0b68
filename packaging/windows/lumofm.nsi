; Per-user installer of the player for 64-bit Windows: no administrator rights, the program's folder
; under the user's local programs, a Start-menu shortcut and an entry in the user's list of apps.
; Made by scripts/package-windows.sh, which defines VERSION (x.y.z), PUBLISHER, FILES (the generated
; list of the program's files), ICON, SIZE_KB (the folder's size) and OUTFILE.
;
; Files of a running program cannot be replaced or deleted on Windows. Before either, a player that
; runs from the installation folder is asked to end (--quit, as its own "Выход" does); if the program
; or its update helper still runs a few seconds later, the user is asked to close it and retry, and a
; silent run (/S) stops with exit code 2 without having changed anything.
;
; Uninstalling removes the program's files, the shortcut, the apps-list entry and the "start with
; Windows" value when it starts this installation, and keeps the settings: the program keeps them in
; HKCU under a key named after its folder (...\lumoFM.radio\radio.ini), which a later installation in
; the same folder reads again.

Unicode true
; A 64-bit installer for a 64-bit program: 32-bit Windows refuses it before it starts.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "lumoFM.radio"
!define EXE "lumoFM.radio.exe"
!define HELPER "lumofm-update-helper.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\lumoFM.radio"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The value name the program writes for "start with Windows" (settings/Autostart.h).
!define RUN_VALUE "tavenskoe"
; How long an asked player gets to end, in tenths of a second; it ends within one second.
!define QUIT_WAIT 50

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier installation's folder is offered again, so an update replaces it.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

!include "${FILES}"

; Pushes the name of the first of the program's executables in $INSTDIR that cannot be opened for
; writing (it runs), or "" when none.
!macro FIRST_IN_USE UN
Function ${UN}FirstInUse
  Push $0
  Push $1
  StrCpy $1 ""
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${If} ${Errors}
      StrCpy $1 "${EXE}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
  ${If} $1 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${HELPER}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${HELPER}" a
    ${If} ${Errors}
      StrCpy $1 "${HELPER}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
  Exch $1
  Exch
  Pop $0
FunctionEnd
!macroend
!insertmacro FIRST_IN_USE ""
!insertmacro FIRST_IN_USE "un."

; Returns only when none of the program's executables in $INSTDIR runs; otherwise aborts.
!macro CLOSE_PROGRAM UN
Function ${UN}CloseProgram
  Push $0
  Push $1
  Call ${UN}FirstInUse
  Pop $0
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$INSTDIR\${EXE}"
    DetailPrint "Завершение ${PRODUCT}…"
    ExecWait '"$INSTDIR\${EXE}" --quit'
  ${EndIf}
  StrCpy $1 0
  ${DoWhile} $0 != ""
    ${If} $1 < ${QUIT_WAIT}
      Sleep 100
      IntOp $1 $1 + 1
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} ещё работает ($0).$\r$\n$\r$\nЗакройте программу (значок в области уведомлений, «Выход») и нажмите «Повтор»." \
        /SD IDCANCEL IDRETRY retry
      DetailPrint "${PRODUCT} ещё работает ($0): файлы не изменены."
      SetErrorLevel 2
      Abort
      retry:
    ${EndIf}
    Call ${UN}FirstInUse
    Pop $0
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_PROGRAM ""
!insertmacro CLOSE_PROGRAM "un."

Section "Install"
  Call CloseProgram
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\lumofm.ico" 0 SW_SHOWNORMAL "" \
    "Станции сети в прямом эфире через Интернет"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumofm.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.CloseProgram
  !insertmacro UninstallFiles
  ; What the program and its updater leave in their folder: the update log, the lock files, and the
  ; hidden copies of an interrupted update.
  Delete "$INSTDIR\update.log"
  Delete "$INSTDIR\update.log.old"
  Delete "$INSTDIR\.lumofm-running.lock"
  Delete "$INSTDIR\.lumofm-update.lock"
  Delete "$INSTDIR\.*.new-*"
  Delete "$INSTDIR\.*.old-*"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not recursive: whatever else the user put there stays, and the folder with it.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Autostart only when it starts this installation; another copy's stays.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == '"$INSTDIR\${EXE}"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  ; The apps-list entry only when it is this installation's: one in another folder may have replaced it.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
