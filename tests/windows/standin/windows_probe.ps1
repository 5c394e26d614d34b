# The console in the real WebView2 runtime, on a Windows machine (the hosted workflow's Windows
# job): starts kelti-tool-probe.exe with windows_probe.js as its page probe, takes the
# screenshots the probe asks for, and ends the program once the probe has its verdict.
# Fails unless the probe passed: the console loaded and the program answered its calls.
#
# usage: windows_probe.ps1 -Program <path of kelti-tool-probe.exe> -Output <folder> [-Seconds N]
param(
  [Parameter(Mandatory = $true)] [string] $Program,
  [Parameter(Mandatory = $true)] [string] $Output,
  # A bound against a hang: the probe itself needs about half a minute.
  [int] $Seconds = 180
)
$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms, System.Drawing

function Save-Screen([string] $Path) {
  $bounds = [System.Windows.Forms.SystemInformation]::VirtualScreen
  $bitmap = New-Object System.Drawing.Bitmap $bounds.Width, $bounds.Height
  $graphics = [System.Drawing.Graphics]::FromImage($bitmap)
  try {
    $graphics.CopyFromScreen($bounds.Left, $bounds.Top, 0, 0, $bitmap.Size)
    $bitmap.Save($Path, [System.Drawing.Imaging.ImageFormat]::Png)
  } finally {
    $graphics.Dispose()
    $bitmap.Dispose()
  }
}

New-Item -ItemType Directory -Force -Path $Output | Out-Null
$stdout = Join-Path $Output 'program.out'
$stderr = Join-Path $Output 'program.err'
$env:KELTI_PROBE_SCRIPT = Join-Path $PSScriptRoot 'windows_probe.js'
$process = Start-Process -FilePath $Program -WorkingDirectory (Split-Path -Parent $Program) `
  -RedirectStandardOutput $stdout -RedirectStandardError $stderr -PassThru
# Taken now: without an open handle, ExitCode stays empty after the process ends.
$null = $process.Handle

$handled = 0
$verdict = $null
$deadline = (Get-Date).AddSeconds($Seconds)
while (-not $verdict -and (Get-Date) -lt $deadline) {
  Start-Sleep -Milliseconds 200
  $ended = $process.HasExited
  $lines = @(Get-Content -Path $stdout -Encoding utf8 -ErrorAction SilentlyContinue | Where-Object { $_ -like 'PROBE *' })
  while (-not $verdict -and $handled -lt $lines.Count) {
    $line = $lines[$handled]
    $handled++
    Write-Host $line
    if ($line -like 'PROBE shot *') {
      Save-Screen (Join-Path $Output ($line.Substring('PROBE shot '.Length) + '.png'))
    } elseif ($line -eq 'PROBE done' -or $line -like 'PROBE failed*') {
      $verdict = $line
    }
  }
  if ($ended -and -not $verdict) {
    $verdict = "the program ended before the probe did (status $($process.ExitCode))"
  }
}
Save-Screen (Join-Path $Output 'at-the-end.png')
if (-not $process.HasExited) {
  Stop-Process -Id $process.Id -Force
}
Write-Host '--- program errors'
Get-Content -Path $stderr -ErrorAction SilentlyContinue | Write-Host
if ($verdict -ne 'PROBE done') {
  if (-not $verdict) { $verdict = "no verdict within $Seconds s" }
  throw "the probe did not pass: $verdict"
}
