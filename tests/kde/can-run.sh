#!/bin/sh
# Whether this machine can run the KDE lane's VM, and how. Prints the QEMU accelerator for
# vm.sh (ACCEL) and exits 0: "kvm" where /dev/kvm makes a VM for us, else TCG,
# "tcg,thread=multi", on a machine of at least 8 cores (the lane takes about 17 minutes by
# TCG on 15; far fewer than 8 would not end in CI's time). Otherwise prints, in one line, why
# the lane cannot run here, and exits 1.
#   [KVM_DEVICE=/dev/kvm] [CORES=$(nproc)] can-run.sh
set -u
device=${KVM_DEVICE:-/dev/kvm}
cores=${CORES:-$(nproc)}
tcg_cores=8

# Opening the device is not enough (a container may pass it without the right to use it):
# the API version it answers, and a VM made and closed again.
kvm_why=$(python3 -c '
import fcntl, os, sys
try:
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_CLOEXEC)
    if fcntl.ioctl(fd, 0xAE00) != 12:  # KVM_GET_API_VERSION
        sys.exit("it speaks another KVM API")
    os.close(fcntl.ioctl(fd, 0xAE01, 0))  # KVM_CREATE_VM
except OSError as e:
    sys.exit(e.strerror)
' "$device" 2>&1) && { echo kvm; exit 0; }
[ -n "$kvm_why" ] || kvm_why="python3 cannot ask it"
if [ "$cores" -ge "$tcg_cores" ]; then
    echo "tcg,thread=multi"
    exit 0
fi
echo "no usable KVM ($device: $kvm_why) and $cores cores, fewer than the $tcg_cores that its VM needs without KVM"
exit 1
