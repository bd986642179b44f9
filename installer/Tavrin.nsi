; The Windows installer of Tavrin, built by scripts/release.sh with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> -DICON=<tavrin.ico> Tavrin.nsi
; Installs into Program Files, adds a Start-menu folder and an uninstaller
; that removes the files, the shortcuts and the guard's auto-run value.
Unicode true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Tavrin"
!define PRODUCT_NAME "Tavrin 防盗号卫士"
!define MAIN_CLASS "TavrinFrmMain"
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
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tavrin.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running guard holds its files; it has to be closed first.
!macro WaitGuardClosed
  check_guard:
    FindWindow $0 "${MAIN_CLASS}"
    StrCmp $0 0 guard_closed
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tavrin 正在运行，请先退出 Tavrin，再点击“重试”。" /SD IDCANCEL IDRETRY check_guard
    Abort
  guard_closed:
!macroend

Section "Tavrin"
  !insertmacro WaitGuardClosed
  SetOutPath "$INSTDIR"
  File "${STAGE}\Tavrin.exe"
  File "${STAGE}\msgsentry.dll"
  File "${STAGE}\impcheck.dll"
  !if /FileExists "${STAGE}\dll.txt"
    File "${STAGE}\dll.txt"
  !endif
  File "${STAGE}\ReadMe.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\Tavrin.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavrin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro WaitGuardClosed
  ; The guard writes this value at every start; nothing else removes it.
  DeleteRegValue HKLM "${RUN_KEY}" "Tavrin"

  Delete "$INSTDIR\Tavrin.exe"
  ; While protection was on, the system mapped msgsentry.dll into every GUI
  ; program; they let it go when they next handle a message. Nudge them, wait
  ; a little, and leave what is still held to the next restart.
  SendMessage ${HWND_BROADCAST} ${WM_NULL} 0 0 /TIMEOUT=2000
  StrCpy $1 0
  StrCpy $2 0
  delete_hook_library:
    ClearErrors
    Delete "$INSTDIR\msgsentry.dll"
    IfErrors 0 hook_library_deleted
    IntOp $1 $1 + 1
    IntCmp $1 6 hook_library_held
    Sleep 500
    Goto delete_hook_library
  hook_library_held:
    Delete /REBOOTOK "$INSTDIR\msgsentry.dll"
    StrCpy $2 1
  hook_library_deleted:
  Delete "$INSTDIR\impcheck.dll"
  Delete "$INSTDIR\dll.txt"
  Delete "$INSTDIR\ReadMe.txt"
  Delete "$INSTDIR\uninstall.exe"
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
