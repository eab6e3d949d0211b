# scikit-build runs CMake with only the library and the Python module, and installs the module's
# CMake component (see python/CMakeLists.txt) into the wheel.
from skbuild import setup

setup(
    name="dova_package",
    version="0.1.0",
    description="Application packages, tile images and cycle profile reports of the dova processor",
    packages=["dova_package"],
    package_dir={"": "python"},
    package_data={"dova_package": ["__init__.pyi", "py.typed"]},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"pandas": ["pandas"]},
    cmake_args=[
        "-DDOVA_PACKAGE_PYTHON=ON",
        "-DDOVA_PACKAGE_BUILD_TESTS=OFF",
        "-DDOVA_PACKAGE_BUILD_TOOLS=OFF",
        "-DDOVA_PACKAGE_BUILD_BENCH=OFF",
        "-DDOVA_PACKAGE_BUILD_FUZZ=OFF",
    ],
    cmake_install_target="install-python",
)
