; The Windows installer of Tavrin, built by scripts/release.sh with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> -DICON=<tavrin.ico>
;            -DCONTRACT=<contract.nsh> Tavrin.nsi
; contract.nsh defines the programs' file names and the main window's class
; as contract/GuardContract.h spells them (GUARD_FILE_NAME, SENTRY_FILE_NAME,
; SENTRY64_FILE_NAME, COMPANION_FILE_NAME, FRMMAIN_CLASS); release.sh writes it.
; Installs into Program Files, registers the guard to start at logon, adds a
; Start-menu folder and an uninstaller that removes the files, the shortcuts
; and the auto-run value. Installing over an installed copy works while other
; programs still hold its hook library: the held file is moved aside and goes
; at the next restart.
Unicode true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "WinMessages.nsh"
!include "${CONTRACT}"

!define PRODUCT "Tavrin"
!define PRODUCT_NAME "Tavrin 防盗号卫士"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin"

Name "${PRODUCT_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${GUARD_FILE_NAME}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running guard holds its files; it has to be closed first. Checked before
; anything is shown; under /S the answer is Cancel and the run fails.
!macro WaitGuardClosed
  check_guard:
    FindWindow $0 "${FRMMAIN_CLASS}"
    StrCmp $0 0 guard_closed
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tavrin 正在运行，请先退出 Tavrin，再点击“重试”。" /SD IDCANCEL IDRETRY check_guard
    SetErrorLevel 2
    Quit
  guard_closed:
!macroend

Function .onInit
  !insertmacro WaitGuardClosed
FunctionEnd

Function un.onInit
  !insertmacro WaitGuardClosed
FunctionEnd

; Makes room for a new copy of one file. A library that other programs still
; have mapped cannot be overwritten or deleted, but it can be renamed: the old
; copy moves aside under a name of its own and is deleted at the next restart.
; Where not even that works, the new copy waits beside it and replaces it at
; the next restart. $R9 is 1 when the file could not be written now.
!macro InstallFile NAME
  StrCpy $R9 0
  IfFileExists "$INSTDIR\${NAME}" 0 install_${NAME}_write
    ClearErrors
    Delete "$INSTDIR\${NAME}"
    IfErrors 0 install_${NAME}_write
    StrCpy $R8 0
    install_${NAME}_aside:
      IntOp $R8 $R8 + 1
      IfFileExists "$INSTDIR\${NAME}.$R8.old" install_${NAME}_aside
    ClearErrors
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.$R8.old"
    IfErrors install_${NAME}_later
    Delete /REBOOTOK "$INSTDIR\${NAME}.$R8.old"
  install_${NAME}_write:
    File "${STAGE}\${NAME}"
    Goto install_${NAME}_done
  install_${NAME}_later:
    File "/oname=$INSTDIR\${NAME}.new" "${STAGE}\${NAME}"
    Rename /REBOOTOK "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
    StrCpy $R9 1
  install_${NAME}_done:
!macroend

Section "Tavrin"
  SetOutPath "$INSTDIR"
  !insertmacro InstallFile ${GUARD_FILE_NAME}
  !insertmacro InstallFile ${SENTRY_FILE_NAME}
  !insertmacro InstallFile ${WATCHER_FILE_NAME}
  !insertmacro InstallFile impcheck.dll
  !if /FileExists "${STAGE}\${COMPANION_FILE_NAME}"
    !insertmacro InstallFile ${COMPANION_FILE_NAME}
  !endif
  !if /FileExists "${STAGE}\${SENTRY64_FILE_NAME}"
    !insertmacro InstallFile ${SENTRY64_FILE_NAME}
  !endif
  !if /FileExists "${STAGE}\dll.txt"
    File "${STAGE}\dll.txt"
  !endif
  File "${STAGE}\ReadMe.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Start with the system. The guard writes the same value at every start,
  ; but only with the right to write under HKEY_LOCAL_MACHINE, which the
  ; installer has.
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${GUARD_FILE_NAME}"'

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${GUARD_FILE_NAME}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${GUARD_FILE_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  IfRebootFlag 0 install_done
    MessageBox MB_OK|MB_ICONINFORMATION "部分旧文件仍被其他程序使用，将在下次启动 Windows 时更新。" /SD IDOK
  install_done:
SectionEnd

; Deletes a library the system may still have mapped into other programs;
; what is still held after a short wait goes at the next restart ($2 = 1).
!macro un.DeleteHeld NAME
  StrCpy $1 0
  delete_${NAME}:
    ClearErrors
    Delete "$INSTDIR\${NAME}"
    IfErrors 0 deleted_${NAME}
    IntOp $1 $1 + 1
    IntCmp $1 6 held_${NAME}
    Sleep 500
    Goto delete_${NAME}
  held_${NAME}:
    Delete /REBOOTOK "$INSTDIR\${NAME}"
    StrCpy $2 1
  deleted_${NAME}:
!macroend

Section "Uninstall"
  ; The guard writes this value at every start; the installer wrote it too.
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"

  Delete "$INSTDIR\${GUARD_FILE_NAME}"
  ; While protection was on, the system mapped msgsentry.dll (and its 64-bit
  ; twin) into every GUI program; they let it go when they next handle a
  ; message. Nudge them, wait a little, and leave what is still held to the
  ; next restart.
  SendMessage ${HWND_BROADCAST} ${WM_NULL} 0 0 /TIMEOUT=2000
  StrCpy $2 0
  !insertmacro un.DeleteHeld ${SENTRY_FILE_NAME}
  !insertmacro un.DeleteHeld ${SENTRY64_FILE_NAME}
  !insertmacro un.DeleteHeld ${COMPANION_FILE_NAME}
  ; The watcher ends as the guard ends; it may take a moment.
  !insertmacro un.DeleteHeld ${WATCHER_FILE_NAME}
  Delete "$INSTDIR\impcheck.dll"
  Delete "$INSTDIR\dll.txt"
  Delete "$INSTDIR\ReadMe.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Copies an upgrade moved aside are already due at the next restart.
  Delete "$INSTDIR\*.old"
  IfFileExists "$INSTDIR\*.old" 0 +2
    StrCpy $2 1
  ; Record.txt and ProcessLog.txt are the user's records: the folder stays
  ; when they are there.
  StrCmp $2 1 0 remove_folder_now
    RMDir /REBOOTOK "$INSTDIR"
    Goto folder_done
  remove_folder_now:
    RMDir "$INSTDIR"
  folder_done:

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  IfRebootFlag 0 uninstall_done
    MessageBox MB_OK|MB_ICONINFORMATION "部分文件仍在使用中，将在下次启动 Windows 时删除。" /SD IDOK
  uninstall_done:
SectionEnd
