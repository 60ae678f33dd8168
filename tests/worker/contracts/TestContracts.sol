// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// Contracts that stand in for the tokens, routers, pools and bridges the
// worker talks to.  They are placed with anvil_setCode, so no constructor
// runs: everything a test needs to configure lives behind a setter.

interface IERC20Like {
    function transferFrom(address from, address to, uint256 amount) external returns (bool);
}

// ERC-20 with 6 decimals (USDC-like), freely mintable.
contract TestToken {
    mapping(address => uint256) public balanceOf;
    mapping(address => mapping(address => uint256)) public allowance;
    bool public failApprove;
    uint256 public totalSupply;

    event Transfer(address indexed from, address indexed to, uint256 value);
    event Approval(address indexed owner, address indexed spender, uint256 value);

    function decimals() external pure returns (uint8) { return 6; }
    function symbol() external pure returns (string memory) { return "USDC"; }

    function mint(address to, uint256 amount) external {
        balanceOf[to] += amount;
        totalSupply += amount;
        emit Transfer(address(0), to, amount);
    }

    function setFailApprove(bool fail) external { failApprove = fail; }

    function approve(address spender, uint256 amount) external returns (bool) {
        require(!failApprove, "approve disabled");
        allowance[msg.sender][spender] = amount;
        emit Approval(msg.sender, spender, amount);
        return true;
    }

    function transfer(address to, uint256 amount) external returns (bool) {
        _move(msg.sender, to, amount);
        return true;
    }

    function transferFrom(address from, address to, uint256 amount) external returns (bool) {
        uint256 allowed = allowance[from][msg.sender];
        require(allowed >= amount, "allowance too low");
        allowance[from][msg.sender] = allowed - amount;
        _move(from, to, amount);
        return true;
    }

    function _move(address from, address to, uint256 amount) internal {
        require(balanceOf[from] >= amount, "balance too low");
        balanceOf[from] -= amount;
        balanceOf[to] += amount;
        emit Transfer(from, to, amount);
    }
}

// Wrapped ether in the WETH9 manner.
contract WETH9 {
    mapping(address => uint256) public balanceOf;
    mapping(address => mapping(address => uint256)) public allowance;

    event Deposit(address indexed dst, uint256 wad);
    event Withdrawal(address indexed src, uint256 wad);

    function decimals() external pure returns (uint8) { return 18; }
    function totalSupply() external view returns (uint256) { return address(this).balance; }

    receive() external payable { deposit(); }

    function deposit() public payable {
        balanceOf[msg.sender] += msg.value;
        emit Deposit(msg.sender, msg.value);
    }

    function withdraw(uint256 wad) external {
        require(balanceOf[msg.sender] >= wad, "balance too low");
        balanceOf[msg.sender] -= wad;
        payable(msg.sender).transfer(wad);
        emit Withdrawal(msg.sender, wad);
    }

    function approve(address guy, uint256 wad) external returns (bool) {
        allowance[msg.sender][guy] = wad;
        return true;
    }

    function transfer(address dst, uint256 wad) external returns (bool) {
        return transferFrom(msg.sender, dst, wad);
    }

    function transferFrom(address src, address dst, uint256 wad) public returns (bool) {
        require(balanceOf[src] >= wad, "balance too low");
        if (src != msg.sender) {
            require(allowance[src][msg.sender] >= wad, "allowance too low");
            allowance[src][msg.sender] -= wad;
        }
        balanceOf[src] -= wad;
        balanceOf[dst] += wad;
        return true;
    }
}

// A router that accepts any call.  It can pull an ERC-20 amount read from a
// fixed offset of its call data (to prove an approval came first) and can be
// made to revert.
contract Recorder {
    bool public reverting;
    address public pullToken;
    uint256 public pullOffset;
    uint256 public calls;

    event Called(address indexed sender, uint256 value, bytes data);

    function setReverting(bool r) external { reverting = r; }

    function setPull(address token, uint256 offset) external {
        pullToken = token;
        pullOffset = offset;
    }

    fallback() external payable { _record(); }
    receive() external payable { _record(); }

    function _record() internal {
        require(!reverting, "router reverting");
        calls += 1;
        if (pullToken != address(0)) {
            uint256 off = pullOffset;
            uint256 amount;
            assembly { amount := calldataload(off) }
            require(IERC20Like(pullToken).transferFrom(msg.sender, address(this), amount), "pull failed");
        }
        emit Called(msg.sender, msg.value, msg.data);
    }
}

contract SyncFactory {
    mapping(address => mapping(address => address)) internal pools;

    function setPool(address a, address b, address pool) external {
        pools[a][b] = pool;
        pools[b][a] = pool;
    }

    function getPool(address a, address b) external view returns (address) {
        return pools[a][b];
    }
}

contract SyncPool {
    // A deterministic quote that is easy to check from a test.
    function getAmountOut(address, uint256 amountIn, address) external pure returns (uint256) {
        return amountIn * 3 + 7;
    }
}

// Stargate router, ETH router and fee quoter in one contract.
contract StargateMock {
    struct lzTxObj {
        uint256 dstGasForCall;
        uint256 dstNativeAmount;
        bytes dstNativeAddr;
    }

    address public token;
    uint256 public calls;

    function setToken(address t) external { token = t; }

    function feeFor(uint16 dst) public pure returns (uint256) {
        require(dst == 101 || dst == 106 || dst == 109 || dst == 110 || dst == 111 || dst == 112, "unknown chain");
        return 1e15 + uint256(dst) * 1e9;
    }

    function quoteLayerZeroFee(uint16 _dstChainId, uint8 _functionType, bytes calldata _toAddress,
                               bytes calldata, lzTxObj memory) external pure returns (uint256, uint256) {
        require(_functionType == 1, "function type");
        require(_toAddress.length == 20, "to address");
        return (feeFor(_dstChainId), 0);
    }

    function swapETH(uint16 _dstChainId, address payable _refundAddress, bytes calldata _toAddress,
                     uint256 _amountLD, uint256 _minAmountLD) external payable {
        require(msg.value == _amountLD + feeFor(_dstChainId), "value");
        require(_minAmountLD <= _amountLD && _refundAddress != address(0) && _toAddress.length == 20, "args");
        calls += 1;
    }

    function swap(uint16 _dstChainId, uint256 _srcPoolId, uint256 _dstPoolId, address payable _refundAddress,
                  uint256 _amountLD, uint256 _minAmountLD, lzTxObj memory _lzTxParams,
                  bytes calldata _to, bytes calldata _payload) external payable {
        require(msg.value == feeFor(_dstChainId), "fee");
        require(_srcPoolId == 1 && _dstPoolId == 1 && _to.length == 20 && _refundAddress != address(0), "args");
        require(_minAmountLD <= _amountLD && _lzTxParams.dstNativeAddr.length == 20 && _payload.length == 0, "args");
        require(IERC20Like(token).transferFrom(msg.sender, address(this), _amountLD), "pull failed");
        calls += 1;
    }
}

// Any contract for contract calls.
contract Target {
    address public lastWho;
    uint256 public lastN;
    uint256 public lastValue;

    function doThing(address who, uint256 n) external payable {
        require(n != 13, "unlucky number");
        lastWho = who;
        lastN = n;
        lastValue = msg.value;
    }
}
